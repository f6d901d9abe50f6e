// Korvel's demo: a frameless window whose title bar, buttons and content are an HTML page,
// bridged to native modules. With --self-test it drives itself through every feature, saves a
// screenshot and exits 0 only when every step worked.

#include "DemoWindow.h"
#include "SelfTest.h"

#include <QApplication>
#include <QCommandLineParser>

int main(int argc, char *argv[])
{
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
    options.addOption(selfTest);
    options.addOption(screenshot);
    options.process(app);

    DemoWindow window;
    window.move(40, 40);
    window.show();
    if (!options.isSet(selfTest))
        return QApplication::exec();

    // The last step closes the window: the test, not the closing, ends the run.
    QApplication::setQuitOnLastWindowClosed(false);
    SelfTest test(window, options.value(screenshot));
    QObject::connect(&test, &SelfTest::finished, &app, &QApplication::exit);
    test.start();
    return QApplication::exec();
}
