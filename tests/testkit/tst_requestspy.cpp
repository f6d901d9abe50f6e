// RequestSpy on a dispatcher without a page: which requests it records, how its waits count
// them, and what it says once its dispatcher has gone.

#include <KorvelTest.h>
#include <WebEventDispatch.h>

#include "echomodule.h"

#include <QtTest>

#include <memory>

namespace {

// The names are pasted into the JSON unescaped, so they must not hold quotes or backslashes.
QString request(const char *module, const char *event)
{
    return QStringLiteral(R"({"module":"%1","event":"%2"})")
        .arg(QLatin1String(module), QLatin1String(event));
}

} // namespace

class tst_RequestSpy : public QObject
{
    Q_OBJECT

private slots:
    void recordsWhatReachesTheModule();
    void eachRequestCountsForOneWait();
    void waitsForARequestStillToCome();
    void spiesOfOtherDispatchers();
    void dispatcherGone();
};

// Of the seven requests sent, four are expected in the record: those naming "echo", in order of
// sending.
void tst_RequestSpy::recordsWhatReachesTheModule()
{
    WebEventDispatch dispatch;
    dispatch.addEventModule(new EchoModule);
    dispatch.addEventModule(new EchoModule("other"));
    KorvelTest::RequestSpy spy(&dispatch, QStringLiteral("echo"));

    dispatch.msgToQt(request("echo", "first"));
    dispatch.msgToQt(request("other", "elsewhere"));
    dispatch.msgToQt(QStringLiteral(R"({"event":"no module"})"));
    // An event that is not a string still reaches the module, and is recorded as an empty string.
    dispatch.msgToQt(QStringLiteral(R"({"module":"echo","event":7})"));
    dispatch.msgToQt(QStringLiteral("not json"));
    dispatch.msgToQt(request("echo", "context-menu"));
    // A module registered later under the name is watched as well.
    dispatch.addEventModule(new EchoModule);
    dispatch.msgToQt(request("echo", "second"));

    // QString() equals "" in this comparison, so it does not tell a null string from an empty one.
    QCOMPARE(spy.events(), QStringList({QStringLiteral("first"), QString(),
                                        QStringLiteral("context-menu"), QStringLiteral("second")}));
}

// A wait uses up the request that satisfies it: two pings satisfy two waits, and the third fails
// although both are still in the record.
void tst_RequestSpy::eachRequestCountsForOneWait()
{
    WebEventDispatch dispatch;
    dispatch.addEventModule(new EchoModule);
    KorvelTest::RequestSpy spy(&dispatch, QStringLiteral("echo"));
    dispatch.msgToQt(request("echo", "ping"));
    dispatch.msgToQt(request("echo", "ping"));

    // A limit of 0 is enough because the request arrived before the wait began.
    QVERIFY(spy.wait(QStringLiteral("ping"), 0));
    QVERIFY(spy.wait(QStringLiteral("ping"), 0));
    QVERIFY(!spy.wait(QStringLiteral("ping"), 50));
    // Compares the whole message, so any change to its wording has to be made here too. It gives
    // both the number taken and the full list of events.
    QCOMPARE(KorvelTest::lastFailure(),
             QStringLiteral("RequestSpy::wait: the module \"echo\" was not handed \"ping\" within "
                            "50 ms (taken by earlier waits: 2; it had \"ping\", \"ping\")"));
    // Pings do not satisfy a wait for another event.
    QVERIFY(!spy.wait(QStringLiteral("pong"), 0));
}

void tst_RequestSpy::waitsForARequestStillToCome()
{
    WebEventDispatch dispatch;
    dispatch.addEventModule(new EchoModule);
    KorvelTest::RequestSpy spy(&dispatch, QStringLiteral("echo"));
    // The timer fires only once events are processed, so the request arrives while wait() is
    // running and not before it.
    QTimer::singleShot(50, &dispatch, [&dispatch] { dispatch.msgToQt(request("echo", "later")); });

    // 5000 ms is only the upper limit; the wait ends soon after the request comes at about 50 ms.
    QVERIFY(spy.wait(QStringLiteral("later"), 5000));
}

// All three modules have the same name, so only the dispatcher can tell the spies apart. Two spies
// on one dispatcher each keep a full record.
void tst_RequestSpy::spiesOfOtherDispatchers()
{
    WebEventDispatch first;
    WebEventDispatch second;
    first.addEventModule(new EchoModule);
    second.addEventModule(new EchoModule);
    KorvelTest::RequestSpy onFirst(&first, QStringLiteral("echo"));
    KorvelTest::RequestSpy alsoOnFirst(&first, QStringLiteral("echo"));
    KorvelTest::RequestSpy onSecond(&second, QStringLiteral("echo"));

    first.msgToQt(request("echo", "one"));

    QCOMPARE(onFirst.events(), QStringList{QStringLiteral("one")});
    QCOMPARE(alsoOnFirst.events(), QStringList{QStringLiteral("one")});
    QCOMPARE(onSecond.events(), QStringList());
}

// A dispatcher made later, perhaps at the same address, is not the one the spy watched.
void tst_RequestSpy::dispatcherGone()
{
    // Held by pointer so that the dispatcher can be destroyed while the spy lives on.
    auto dispatch = std::make_unique<WebEventDispatch>();
    KorvelTest::RequestSpy spy(dispatch.get(), QStringLiteral("echo"));
    dispatch.reset();
    // Each new dispatcher hands a request to its own "echo", so a spy that had attached itself to
    // one of them would show "elsewhere" below.
    for (int i = 0; i < 8; ++i) {
        WebEventDispatch next;
        next.addEventModule(new EchoModule);
        next.msgToQt(request("echo", "elsewhere"));
    }

    QCOMPARE(spy.events(), QStringList());
    QVERIFY(!spy.wait(QStringLiteral("elsewhere"), 0));
    // Only the end of the message is compared, the part that tells a lost dispatcher from a plain
    // time-out.
    QVERIFY2(KorvelTest::lastFailure().endsWith(QStringLiteral("; its dispatcher has gone)")),
             qPrintable(KorvelTest::lastFailure()));
}

// Creates the application object, which the timer and the waits need for their events.
QTEST_MAIN(tst_RequestSpy)
#include "tst_requestspy.moc"
