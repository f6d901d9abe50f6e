// A host that the trace's tests run as a process of its own, traced by KORVEL_TRACE: it sends
// requests and then exits ("exit"), aborts ("abort") or is killed ("kill") in the middle of them.

#include <EventModule.h>
#include <WebEventDispatch.h>

#include <QCoreApplication>

#include <csignal>
#include <cstdlib>

namespace {

class Quiet : public EventModule
{
public:
    Quiet()
        : EventModule("m")
    {}
    bool onMessage(const std::string &, nlohmann::json &) override { return true; }
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QString how = application.arguments().value(1);
    WebEventDispatch dispatch;
    dispatch.addEventModule(new Quiet);
    for (int sent = 0; sent < 1000; ++sent) {
        if (sent == 500 && how == QLatin1String("abort"))
            std::abort();
        if (sent == 500 && how == QLatin1String("kill"))
            std::raise(SIGKILL);
        dispatch.msgToQt(QStringLiteral("{\"module\":\"m\",\"event\":\"ask\"}"));
    }
    return 0;
}
