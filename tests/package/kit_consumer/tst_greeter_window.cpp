// A host's own test of its window, built against the installed package and its test kit alone.

#include "greeter_window.h"

#include <KorvelTest.h>

#include <QtTest>

class tst_GreeterWindow : public QObject
{
    Q_OBJECT

private slots:
    void greetsWhoeverThePageNames()
    {
        GreeterWindow window;
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // A click before the bridge is up could find the page without its client, so the test
        // waits for the connection first.
        KORVEL_VERIFY(KorvelTest::waitForBridge(window.view));

        // The spy is set up before the click, so the request cannot pass unrecorded.
        KorvelTest::RequestSpy greeter(window.view->getWebEventDispatch(),
                                       QStringLiteral("greeter"));
        KORVEL_VERIFY(
            KorvelTest::type(window.view, QStringLiteral("#name"), QStringLiteral("Ada")));
        KORVEL_VERIFY(KorvelTest::click(window.view, QStringLiteral("#greet")));
        KORVEL_VERIFY(greeter.wait(QStringLiteral("hello")));
        // The request's arrival does not mean that the page has handled the reply, so its text is
        // polled.
        KORVEL_VERIFY(KorvelTest::waitUntil(
            window.view, QStringLiteral("greeting.textContent === 'Hello, Ada'")));
        QVERIFY(!KorvelTest::screenshot(window.view).isNull());
    }
};

QTEST_MAIN(tst_GreeterWindow)
#include "tst_greeter_window.moc"
