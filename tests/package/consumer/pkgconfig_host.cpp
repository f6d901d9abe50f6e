// A host built with nothing but the compiler and `pkg-config --cflags --libs korvel`, as a
// qmake, Meson or make project would build it: no moc, so its module has no meta-object of its
// own.

#include <EventModule.h>
#include <WebEngineView.h>
#include <WebEventDispatch.h>

#include <QCoreApplication>

#include <cstdio>

class Doubler : public EventModule
{
public:
    Doubler()
        : EventModule("doubler")
    {}

    bool onMessage(const std::string &, nlohmann::json &request) override
    {
        request["response"] = 2 * request["data"].get<int>();
        return true;
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    WebEventDispatch dispatch;
    dispatch.addEventModule(new Doubler);
    const QString reply =
        dispatch.msgToQt(QStringLiteral(R"({"module":"doubler","event":"twice","data":21})"));
    std::printf("%s\n", qUtf8Printable(reply));
    // The view's symbols link too.
    const bool viewLinked = WebEngineView::staticMetaObject.superClass() != nullptr;
    return reply == QStringLiteral(R"({"data":42})") && viewLinked ? 0 : 1;
}
