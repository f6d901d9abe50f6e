// Korvel's demo: a frameless window whose title bar, buttons and content are an HTML page,
// bridged to native modules. With --self-test it drives itself through every feature, saves a
// screenshot and exits 0 only when every step worked.

#include "DemoWindow.h"
#include "PageFolder.h"
#include "SelfTest.h"

#include <Trace.h>
#include <WebEngineView.h>

#include <QApplication>
#include <QCommandLineParser>

#include <cstdio>

namespace {

const char remoteDebuggingFlag[] = "--remote-debugging-port=";

// The web engine reads where to serve its developer tools while the application starts, before
// the options are parsed, so this one is taken from the arguments first. Only this machine may
// connect, to a port given as a number; false for anything else.
bool serveDevToolsIfAsked(int argc, char *argv[])
{
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (!argument.startsWith(remoteDebuggingFlag))
            continue;
        bool isNumber = false;
        const uint port = argument.mid(int(qstrlen(remoteDebuggingFlag))).toUInt(&isNumber);
        if (!isNumber || port == 0 || port > 65535) {
            std::fprintf(stderr, "korvel-demo: %s: the port must be a number from 1 to 65535\n",
                         argv[i]);
            return false;
        }
        qputenv("QTWEBENGINE_REMOTE_DEBUGGING", "127.0.0.1:" + QByteArray::number(port));
    }
    return true;
}

// Whoever reaches the developer tools' port drives every page, and through the pages every
// module: say so whenever it is served.
void warnIfDevToolsServed()
{
    const QByteArray address = qgetenv("QTWEBENGINE_REMOTE_DEBUGGING");
    if (address.isEmpty())
        return;
    std::fprintf(stderr,
                 "korvel-demo: WARNING: the developer tools are served on %s: any process on "
                 "this machine can connect, run scripts in the pages and call every module.\n",
                 address.constData());
}

} // namespace

int main(int argc, char *argv[])
{
    if (!serveDevToolsIfAsked(argc, argv))
        return 2;
    warnIfDevToolsServed();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Korvel Demo"));
    QApplication::setApplicationVersion(QStringLiteral(KORVEL_DEMO_VERSION));

    QCommandLineParser options;
    options.setApplicationDescription(QStringLiteral("A host application built with Korvel."));
    options.addHelpOption();
    const QCommandLineOption selfTest(
        QStringLiteral("self-test"),
        QStringLiteral("Drive the demo through every feature, save a screenshot and quit."));
    const QCommandLineOption screenshot(QStringLiteral("screenshot"),
                                        QStringLiteral("Where the self-test saves its screenshot."),
                                        QStringLiteral("file"), QStringLiteral("demo.png"));
    const QCommandLineOption devTools(
        QStringLiteral("devtools"),
        QStringLiteral("Open the web engine's developer tools for the page (also F12)."));
    // Read by serveDevToolsIfAsked; here for the help text.
    const QCommandLineOption remoteDebugging(
        QStringLiteral("remote-debugging-port"),
        QStringLiteral("Serve the developer tools on 127.0.0.1:<port> for a browser "
                       "(written --remote-debugging-port=<port>)."),
        QStringLiteral("port"));
    const QCommandLineOption pageFolder(
        QStringLiteral("page-folder"),
        QStringLiteral("Show the page from <folder> on disk (its index.html) rather than the "
                       "bundled one, and reload it whenever a file there changes."),
        QStringLiteral("folder"));
    options.addOption(selfTest);
    options.addOption(screenshot);
    options.addOption(devTools);
    options.addOption(remoteDebugging);
    const QCommandLineOption trace(
        QStringLiteral("trace"),
        QStringLiteral("Write what crosses the bridge to <file>, a trace for ui.perfetto.dev."),
        QStringLiteral("file"));
    options.addOption(pageFolder);
    options.addOption(trace);
    options.process(app);
    if (options.isSet(trace) && !Trace::start(options.value(trace))) {
        std::fprintf(stderr, "cannot write the trace %s\n", qPrintable(options.value(trace)));
        return 1;
    }

    const QString folder = options.value(pageFolder);
    DemoWindow window(folder.isEmpty() ? DemoWindow::bundledPage() : PageFolder::startPage(folder));
    if (!folder.isEmpty())
        new PageFolder(folder, window.view());
    window.move(40, 40);
    window.show();
    if (options.isSet(devTools))
        window.toggleDevTools();
    if (!options.isSet(selfTest))
        return QApplication::exec();

    // The last step closes the window: the test, not the closing, ends the run.
    QApplication::setQuitOnLastWindowClosed(false);
    SelfTest test(window, options.value(screenshot), options.value(trace));
    QObject::connect(&test, &SelfTest::finished, &app, &QApplication::exit);
    test.start();
    return QApplication::exec();
}
