// A host that knows Korvel only through its installed package: it registers a module of its
// own, with its own meta-object, and checks one push and one reply; and a typed module's reply
// and its answer to data of the wrong shape.

#include "greeter.h"
#include "typed_greeter.h"

#include <WebEventDispatch.h>

#include <QCoreApplication>

#include <cstdio>

static bool expect(const QString &actual, const QString &expected)
{
    std::printf("%s\n", qUtf8Printable(actual));
    if (actual == expected)
        return true;
    std::printf("expected %s\n", qUtf8Printable(expected));
    return false;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    WebEventDispatch dispatch;
    auto *greeter = new Greeter;
    dispatch.addEventModule(greeter);
    QString pushed;
    QObject::connect(&dispatch, &WebEventDispatch::signalToWeb,
                     [&pushed](const QString &json) { pushed = json; });

    greeter->send("ready");
    const QString reply =
        dispatch.msgToQt(QStringLiteral(R"({"module":"greeter","event":"hello","data":"Ada"})"));
    const bool pushOk = expect(pushed, QStringLiteral(R"({"event":"ready","module":"greeter"})"));
    const bool replyOk = expect(reply, QStringLiteral(R"({"data":"Hello, Ada"})"));
    const bool metaOk = qobject_cast<EventModule *>(greeter) == greeter &&
                        greeter->metaObject()->superClass() == &EventModule::staticMetaObject;

    dispatch.addEventModule(new TypedGreeter);
    const bool typedOk =
        expect(
            dispatch.msgToQt(QStringLiteral(
                R"({"module":"typed-greeter","event":"hello","data":{"name":"Ada","times":2}})")),
            QStringLiteral(R"({"data":"Hello, AdaHello, Ada"})")) &&
        expect(dispatch.msgToQt(QStringLiteral(
                   R"({"module":"typed-greeter","event":"hello","data":{"name":1}})")),
               QStringLiteral(R"({"error":{"message":"invalid request data at /name: expected a )"
                              R"(string, got 1","path":"/name"}})"));
    return pushOk && replyOk && metaOk && typedOk ? 0 : 1;
}
