// Requests answered later: the pending reply, the later answer, progress and failure notices,
// cancels, duplicate ids, abandoned handles, and handles settled from other threads, also once
// their dispatcher is gone. The texts are those the page sees on msgToQt and signalToWeb.

#include "Bridge.h"
#include "trywait.h"

#include <PendingReply.h>

#include <QSignalSpy>
#include <QThreadPool>
#include <QtTest>

#include <atomic>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

using nlohmann::json;

// work run on the thread pool
using Work = std::function<json(const PendingReply &)>;
// what the module does with the work's result on the GUI thread
using Keep = std::function<json(json)>;

// What happens to a request while its work runs, before the work returns.
enum class Meanwhile { Nothing, ReceiverDestroyed, Cancelled };

// QFETCH and addColumn pass values through QVariant, so these types must be declared as metatypes
// before their first use as a column.
Q_DECLARE_METATYPE(MessageHandler)
Q_DECLARE_METATYPE(Work)
Q_DECLARE_METATYPE(Keep)
Q_DECLARE_METATYPE(Meanwhile)

namespace {

QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Builds the expected list in sending order, to be compared with what received returns.
QStringList texts(std::initializer_list<const char *> utf8)
{
    QStringList list;
    for (const char *item : utf8)
        list << text(item);
    return list;
}

// Takes the first argument of each recorded signal, oldest first, so a comparison checks order and
// number as well as text.
QStringList received(const QSignalSpy &spy)
{
    QStringList list;
    for (const QList<QVariant> &arguments : spy)
        list << arguments.first().toString();
    return list;
}

// A module that defers its request and does \a settle with the handle inside onMessage.
MessageHandler deferAnd(std::function<void(PendingReply &)> settle)
{
    // Unless settle copies the handle, it is dropped when this handler returns, and an unsettled
    // request then counts as abandoned. Returning true tells the dispatcher that the request was
    // handled.
    return [settle](const std::string &, json &request) {
        PendingReply reply = EventModule::deferReply(request);
        settle(reply);
        return true;
    };
}

// Lets the queued deliveries of the GUI thread run, then some more.
void settleQueue()
{
    // The second pass picks up events that were posted while the first was delivering. Tests that
    // expect silence call this first, since an unread queue would prove nothing.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

} // namespace

// Requests go in through Bridge and later messages are read from a spy on signalToWeb. Work
// started without a pool of its own runs in the global pool, which outlives a single test, so the
// work must finish before the locals it refers to go away.
class DeferredTest : public QObject
{
    Q_OBJECT

private slots:
    void envelopes_data();
    void envelopes();
    void idAlreadyPending();
    void cancel_data();
    void cancel();
    void abandonedOnAnyThread_data();
    void abandonedOnAnyThread();
    void workerThreadsKeepTheOrderOfEachHandle();
    void thousandConcurrentRequestsSettleOnce();
    void handlesOutliveTheirDispatcher();
    void onCancelFromAWorkerRunsOnTheGuiThread();
    void threadPoolHelper_data();
    void threadPoolHelper();
    void threadPoolHelperStopsWhenCancelled();
    void threadPoolResultKeptByTheModule_data();
    void threadPoolResultKeptByTheModule();
    void resultsOfManyWorkersKeptWithoutALock();
};

void DeferredTest::envelopes_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<MessageHandler>("handler");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QStringList>("later");

    // The value is parsed while the row is built and captured by value, because the handler runs
    // long after this function has returned.
    const auto resolveWith = [](const char *valueText) {
        const json value = json::parse(valueText);
        return deferAnd([value](PendingReply &reply) { reply.resolve(value); });
    };
    const QString withNumber = text(R"({"module":"m","event":"e","id":7})");

    QTest::newRow("answer with data")
        << withNumber << resolveWith(R"({"b":1,"a":"é"})") << text(R"({"pending":7})")
        << texts({R"({"data":{"a":"é","b":1},"module":"m","reply":7})"});
    // A null answer drops the data key, while false in the next row keeps it, so the page can tell
    // those two apart.
    QTest::newRow("answer null leaves data out")
        << withNumber << resolveWith("null") << text(R"({"pending":7})")
        << texts({R"({"module":"m","reply":7})"});
    QTest::newRow("answer false keeps it")
        << withNumber << resolveWith("false") << text(R"({"pending":7})")
        << texts({R"({"data":false,"module":"m","reply":7})"});
    QTest::newRow("failure") << withNumber << deferAnd([](PendingReply &reply) {
        reply.reject({{"code", 3}});
    }) << text(R"({"pending":7})")
                             << texts({R"({"error":{"code":3},"module":"m","reply":7})"});
    // Progress treats null differently from an answer: progress(nullptr) keeps "data":null in its
    // message, whereas the empty resolve() sends no data key.
    QTest::newRow("progress in order, then the answer")
        << withNumber << deferAnd([](PendingReply &reply) {
               reply.progress(1);
               reply.progress(nullptr);
               reply.progress("two");
               reply.resolve();
           })
        << text(R"({"pending":7})")
        << texts({R"({"data":1,"module":"m","progress":7})",
                  R"({"data":null,"module":"m","progress":7})",
                  R"({"data":"two","module":"m","progress":7})", R"({"module":"m","reply":7})"});
    // Of the four calls just resolve(1) has an effect. Once a handle is settled, later answers,
    // failures and progress notices are ignored without an error.
    QTest::newRow("first settle wins") << withNumber << deferAnd([](PendingReply &reply) {
        reply.resolve(1);
        reply.reject(2);
        reply.progress(3);
        reply.resolve(4);
    }) << text(R"({"pending":7})") << texts({R"({"data":1,"module":"m","reply":7})"});
    // The id and module name come back as they were sent, including characters outside ASCII, and
    // a string id stays a string.
    QTest::newRow("string id outside ASCII")
        << text(R"({"module":"ünï模块","id":"é-1"})") << resolveWith("2")
        << text(R"({"pending":"é-1"})")
        << texts({R"({"data":2,"module":"ünï模块","reply":"é-1"})"});
    QTest::newRow("negative and fractional id")
        << text(R"({"module":"m","id":-2.5})") << resolveWith("2") << text(R"({"pending":-2.5})")
        << texts({R"({"data":2,"module":"m","reply":-2.5})"});
    // The byte 0xff cannot occur in UTF-8, so the value cannot be sent. The page still gets an
    // error under its id instead of waiting for ever.
    QTest::newRow("answer not valid UTF-8")
        << withNumber << deferAnd([](PendingReply &reply) { reply.resolve(std::string("\xff")); })
        << text(R"({"pending":7})")
        << texts({R"({"error":"reply is not valid UTF-8","module":"m","reply":7})"});
    // 0xc3 starts a two-byte sequence that never ends here. The page gets the same text as for an
    // invalid answer.
    QTest::newRow("failure not valid UTF-8")
        << withNumber << deferAnd([](PendingReply &reply) { reply.reject(std::string("\xc3")); })
        << text(R"({"pending":7})")
        << texts({R"({"error":"reply is not valid UTF-8","module":"m","reply":7})"});
    // The handler neither copies nor settles the handle, so the last one dies as it returns. The
    // notice still follows the pending reply and does not replace it.
    QTest::newRow("handle dropped unsettled")
        << withNumber << deferAnd([](PendingReply &) {}) << text(R"({"pending":7})")
        << texts({R"({"error":"request abandoned","module":"m","reply":7})"});
    // Both handles stand for one request. The second handle settles it with 1, so the first
    // handle's resolve(2) comes too late and one message is sent.
    QTest::newRow("deferred twice is one request")
        << withNumber << MessageHandler([](const std::string &, json &request) {
               const PendingReply first = EventModule::deferReply(request);
               EventModule::deferReply(request).resolve(1);
               first.resolve(2);
               return true;
           })
        << text(R"({"pending":7})") << texts({R"({"data":1,"module":"m","reply":7})"});
    // Without an id there is nothing to answer later, so the handle is cancelled from the start
    // and resolve does nothing. The page gets the error at once, even though the handler returned
    // true.
    QTest::newRow("deferred without id")
        << text(R"({"module":"m"})") << deferAnd([](PendingReply &reply) {
               QVERIFY(reply.isCancelled());
               reply.resolve(1);
           })
        << text(R"({"error":"request has no id"})") << QStringList();
    // A boolean is not accepted as an id, and the request is treated as if it had none.
    QTest::newRow("id of another type is no id")
        << text(R"({"module":"m","id":true})")
        << deferAnd([](PendingReply &reply) { reply.resolve(1); })
        << text(R"({"error":"request has no id"})") << QStringList();
    QTest::newRow("synchronous answer with an id echoes none")
        << withNumber << echoData() << text("{}") << QStringList();
    // Declining wins over the deferral: the page gets the error for an unhandled event e, and the
    // answer that was already given is discarded.
    QTest::newRow("deferred, then declined")
        << withNumber << MessageHandler([](const std::string &, json &request) {
               EventModule::deferReply(request).resolve(1);
               return false;
           })
        << text(R"({"error":"e have not any handler"})") << QStringList();
    // Unwinding destroys the unsettled handle, yet no "request abandoned" message may follow,
    // since the error reply has already closed the request.
    QTest::newRow("deferred, then thrown")
        << withNumber << MessageHandler([](const std::string &, json &request) -> bool {
               const PendingReply reply = EventModule::deferReply(request);
               throw std::runtime_error("late");
           })
        << text(R"({"error":"module handler failed"})") << QStringList();
}

void DeferredTest::envelopes()
{
    QFETCH(QString, request);
    QFETCH(MessageHandler, handler);
    QFETCH(QString, reply);
    QFETCH(QStringList, later);

    Bridge bridge(handler);
    QSignalSpy spy(&bridge.dispatch, &WebEventDispatch::signalToWeb);
    QCOMPARE(bridge.reply(request), reply);
    // nothing reaches the page before the pending reply has
    QCOMPARE(spy.count(), 0);
    // Waiting for an empty list would succeed at once and miss a late message, so the queue is
    // emptied before comparing.
    if (later.isEmpty()) {
        settleQueue();
        QCOMPARE(received(spy), later);
        return;
    }
    KORVEL_TRY_COMPARE(received(spy), later);
    // The expected messages have arrived, and draining the queue again catches a surplus one such
    // as a second answer.
    settleQueue();
    QCOMPARE(received(spy), later);
}

void DeferredTest::idAlreadyPending()
{
    // Keeping copies holds the requests open; otherwise they would be abandoned as soon as the
    // handler returned.
    std::vector<PendingReply> kept;
    Bridge bridge(deferAnd([&kept](PendingReply &reply) { kept.push_back(reply); }));
    QSignalSpy spy(&bridge.dispatch, &WebEventDispatch::signalToWeb);
    const QString request = text(R"({"module":"m","id":1})");

    QCOMPARE(bridge.reply(request), text(R"({"pending":1})"));
    QCOMPARE(bridge.reply(request), text(R"({"error":"request id is already pending"})"));
    // The ids are compared as numbers, so 1.0 collides with the pending 1.
    QCOMPARE(bridge.reply(text(R"({"module":"m","id":1.0})")),
             text(R"({"error":"request id is already pending"})"));
    // the same digits as a string are another id
    QCOMPARE(bridge.reply(text(R"({"module":"m","id":"1"})")), text(R"({"pending":"1"})"));
    // Four requests were made and two were refused. The refused ones never reached the module, so
    // they created no handles.
    QCOMPARE(bridge.calls.size(), 2);
    QCOMPARE(kept.size(), size_t(2));

    kept.front().resolve();
    // The id is freed when the answer goes out, not when the handle is settled, so the test waits
    // for the signal before using id 1 again.
    KORVEL_TRY_COMPARE(spy.count(), 1);
    // answered, the id is free again
    QCOMPARE(bridge.reply(request), text(R"({"pending":1})"));
}

void DeferredTest::cancel_data()
{
    QTest::addColumn<QString>("cancel");
    QTest::addColumn<bool>("settledFirst");
    QTest::addColumn<QString>("reply");
    QTest::addColumn<bool>("cancelled");

    QTest::newRow("pending") << text(R"({"cancel":5})") << false << text("{}") << true;
    // A settled request can still be cancelled while its answer sits in the queue. The page then
    // gets {} and never sees the answer.
    QTest::newRow("settled, answer not yet sent")
        << text(R"({"cancel":5})") << true << text("{}") << true;
    QTest::newRow("another id") << text(R"({"cancel":6})") << false
                                << text(R"({"error":"no pending request"})") << false;
    QTest::newRow("string of the same digits")
        << text(R"({"cancel":"5"})") << false << text(R"({"error":"no pending request"})") << false;
    // An array is not an id, so the message is not taken as a cancel. It is handled as an ordinary
    // request and fails because it names no module.
    QTest::newRow("id of another type")
        << text(R"({"cancel":[5]})") << false << text(R"({"error":"need module name"})") << false;
    // The module key takes precedence over cancel, so request 5 stays pending.
    QTest::newRow("with a module it is a request")
        << text(R"({"cancel":5,"module":"none"})") << false
        << text(R"({"error":"can't find module handler"})") << false;
}

void DeferredTest::cancel()
{
    QFETCH(QString, cancel);
    QFETCH(bool, settledFirst);
    QFETCH(QString, reply);
    QFETCH(bool, cancelled);

    PendingReply kept;
    int cancelHandlerRuns = 0;
    Bridge bridge(deferAnd([&](PendingReply &pending) {
        // The copy keeps the request alive after the handler returns and lets the test settle it
        // from outside.
        kept = pending;
        pending.onCancel([&cancelHandlerRuns] { ++cancelHandlerRuns; });
    }));
    QSignalSpy spy(&bridge.dispatch, &WebEventDispatch::signalToWeb);
    QCOMPARE(bridge.reply(text(R"({"module":"m","id":5})")), text(R"({"pending":5})"));
    // Emptying the queue here leaves just the answer from the next step waiting in it. That answer
    // is deliberately not delivered before the cancel arrives.
    settleQueue();
    if (settledFirst)
        kept.resolve(1);

    QCOMPARE(bridge.reply(cancel), reply);
    QCOMPARE(kept.isCancelled(), cancelled);
    // The cancel handler runs before the cancel request returns, and it runs for a settled but
    // unsent answer too.
    QCOMPARE(cancelHandlerRuns, cancelled ? 1 : 0);
    // Both calls are made in all rows. After a cancel they must have no effect, and otherwise they
    // must arrive in this order.
    kept.progress(2);
    kept.resolve(3);
    settleQueue();
    if (cancelled) {
        QCOMPARE(received(spy), QStringList());
        QCOMPARE(bridge.reply(text(R"({"cancel":5})")), text(R"({"error":"no pending request"})"));
        // a handler added once cancelled runs at once
        kept.onCancel([&cancelHandlerRuns] { ++cancelHandlerRuns; });
        // One run came from the cancel and one from the handler just added, which makes two.
        QCOMPARE(cancelHandlerRuns, 2);
    } else {
        QCOMPARE(received(spy), texts({R"({"data":2,"module":"m","progress":5})",
                                       R"({"data":3,"module":"m","reply":5})"}));
    }
}

void DeferredTest::abandonedOnAnyThread_data()
{
    QTest::addColumn<bool>("onWorker");
    QTest::newRow("GUI thread") << false;
    QTest::newRow("worker thread") << true;
}

void DeferredTest::abandonedOnAnyThread()
{
    QFETCH(bool, onWorker);

    // Holding the handle through a pointer lets the test destroy it at a chosen moment, before the
    // bridge goes.
    auto kept = std::make_unique<PendingReply>();
    Bridge bridge(deferAnd([&kept](PendingReply &reply) { *kept = reply; }));
    QSignalSpy spy(&bridge.dispatch, &WebEventDispatch::signalToWeb);
    QCOMPARE(bridge.reply(text(R"({"module":"m","id":"a"})")), text(R"({"pending":"a"})"));
    // Two handles now share the request. Dropping the first must not report it as abandoned; that
    // happens when the last one is overwritten with an empty handle.
    PendingReply copy = *kept;
    settleQueue();
    kept.reset();
    settleQueue();
    // one copy is still held
    QCOMPARE(spy.count(), 0);

    if (onWorker)
        std::thread([dropped = std::move(copy)]() mutable { dropped = PendingReply(); }).join();
    else
        copy = PendingReply();
    // On the worker row the join guarantees that the handle is gone before this wait begins, and
    // the notice still has to reach the page's signal.
    KORVEL_TRY_COMPARE(received(spy),
                       texts({R"({"error":"request abandoned","module":"m","reply":"a"})"}));
}

void DeferredTest::workerThreadsKeepTheOrderOfEachHandle()
{
    constexpr int threads = 4;
    constexpr int notices = 200;
    std::vector<PendingReply> kept;
    Bridge bridge(deferAnd([&kept](PendingReply &reply) { kept.push_back(reply); }));
    QSignalSpy spy(&bridge.dispatch, &WebEventDispatch::signalToWeb);
    // The ids 0 to 3 equal the positions in kept, which is how each worker below finds its handle.
    for (int id = 0; id < threads; ++id)
        QCOMPARE(bridge.reply(QStringLiteral(R"({"module":"m","id":%1})").arg(id)),
                 QStringLiteral(R"({"pending":%1})").arg(id));

    std::vector<std::thread> workers;
    for (int id = 0; id < threads; ++id) {
        // Each worker owns a copy of its handle, so the vector is not touched from the threads.
        workers.emplace_back([reply = kept[size_t(id)], notices] {
            for (int notice = 0; notice < notices; ++notice)
                reply.progress(notice);
            // The answer carries 200, the number after the last notice 199, so a single counter
            // per id can check notices and answer together.
            reply.resolve(notices);
        });
    }
    for (std::thread &worker : workers)
        worker.join();

    // Four workers send 200 notices and one answer each, which makes 804 messages.
    KORVEL_TRY_COMPARE(spy.count(), threads * (notices + 1));
    std::map<int, int> next;
    for (const QString &message : received(spy)) {
        const json envelope = json::parse(message.toStdString());
        const bool isProgress = envelope.contains("progress");
        const int id = envelope[isProgress ? "progress" : "reply"].get<int>();
        // A new map entry starts at 0, so each id must count up without gaps: id 2 has to show 0,
        // 1, 2 and so on up to 200. Messages of different ids may interleave freely.
        QCOMPARE(envelope["data"].get<int>(), next[id]++);
        // Values 0 to 199 must be progress and 200 must be the answer, so the answer cannot
        // overtake a notice.
        QCOMPARE(isProgress, envelope["data"].get<int>() < notices);
    }
}

void DeferredTest::thousandConcurrentRequestsSettleOnce()
{
    constexpr int requests = 1000;
    // The pool is declared before the bridge, so it still exists for as long as the bridge's
    // handler can refer to it.
    QThreadPool pool;
    pool.setMaxThreadCount(8);
    Bridge bridge(deferAnd([&pool](PendingReply &reply) {
        reply.runInThreadPool(
            [](const PendingReply &running) {
                running.progress("working");
                return json("done");
            },
            &pool);
    }));
    QSignalSpy spy(&bridge.dispatch, &WebEventDispatch::signalToWeb);
    // Work starts while later requests are still being made, so deferring on this thread overlaps
    // with settling on the workers.
    for (int id = 0; id < requests; ++id)
        QCOMPARE(bridge.reply(QStringLiteral(R"({"module":"m","id":%1})").arg(id)),
                 QStringLiteral(R"({"pending":%1})").arg(id));

    KORVEL_TRY_COMPARE(spy.count(), 2 * requests);
    // With the workers finished and the queue emptied, the count must still be 2000, which rules
    // out a late second answer.
    pool.waitForDone();
    settleQueue();
    QCOMPARE(spy.count(), 2 * requests);
    std::map<int, QStringList> byId;
    for (const QString &message : received(spy)) {
        const json envelope = json::parse(message.toStdString());
        const bool isProgress = envelope.contains("progress");
        byId[envelope[isProgress ? "progress" : "reply"].get<int>()] << message;
    }
    // The total alone could hide one id answered twice and another not at all, so the messages are
    // also grouped by id.
    QCOMPARE(byId.size(), size_t(requests));
    for (const auto &request : byId) {
        const QString id = QString::number(request.first);
        // For each id the list has exactly two entries, progress first and then the answer,
        // although eight threads were running at once.
        QCOMPARE(
            request.second,
            QStringList({QStringLiteral(R"({"data":"working","module":"m","progress":%1})").arg(id),
                         QStringLiteral(R"({"data":"done","module":"m","reply":%1})").arg(id)}));
    }
}

void DeferredTest::handlesOutliveTheirDispatcher()
{
    std::vector<PendingReply> kept;
    std::atomic<int> cancelHandlerRuns{0};
    // The bridge sits behind a pointer so that it can be destroyed while the handles in kept live
    // on.
    auto bridge = std::make_unique<Bridge>(deferAnd([&](PendingReply &reply) {
        kept.push_back(reply);
        reply.onCancel([&cancelHandlerRuns] { ++cancelHandlerRuns; });
    }));
    for (int id = 0; id < 3; ++id)
        bridge->reply(QStringLiteral(R"({"module":"m","id":%1})").arg(id));
    settleQueue();
    bridge.reset();
    // Destroying the dispatcher cancels the three open requests and runs their handlers before
    // reset returns, without an event loop.
    QCOMPARE(cancelHandlerRuns.load(), 3);

    // settled, or just dropped, from the GUI thread and from another: nothing happens
    kept[0].resolve(1);
    std::thread([reply = kept[1]] {
        QVERIFY(reply.isCancelled());
        reply.progress(1);
        reply.reject(2);
    }).join();
    // This handle is moved into the thread and overwritten there, so it is dropped unsettled on a
    // worker after its dispatcher has gone.
    std::thread([reply = std::move(kept[2])]() mutable { reply = PendingReply(); }).join();
    kept.clear();

    // a new dispatcher, perhaps at the same address, gets nothing meant for the old one
    Bridge next(echoData());
    QSignalSpy spy(&next.dispatch, &WebEventDispatch::signalToWeb);
    // Id 0 was also used with the old dispatcher, so a stray message for it would show up in this
    // spy. The request itself is answered directly and sends no signal.
    QCOMPARE(next.reply(text(R"({"module":"m","id":0,"data":1})")), text(R"({"data":1})"));
    settleQueue();
    QCOMPARE(spy.count(), 0);
}

void DeferredTest::onCancelFromAWorkerRunsOnTheGuiThread()
{
    PendingReply kept;
    Bridge bridge(deferAnd([&kept](PendingReply &reply) { kept = reply; }));
    QCOMPARE(bridge.reply(text(R"({"module":"m","id":1})")), text(R"({"pending":1})"));
    // A plain pointer is enough because the handler is expected to write it on the thread that
    // reads it.
    QThread *ranOn = nullptr;
    std::thread([reply = kept, &ranOn] {
        reply.onCancel([&ranOn] { ranOn = QThread::currentThread(); });
    }).join();
    // The registration was made on another thread, so the queue is emptied before the cancel in
    // case part of it was passed on through events.
    settleQueue();
    QCOMPARE(bridge.reply(text(R"({"cancel":1})")), text("{}"));
    // The handler runs on the thread that handles the cancel, not on the one that registered it.
    QCOMPARE(ranOn, QThread::currentThread());
}

void DeferredTest::threadPoolHelper_data()
{
    QTest::addColumn<Work>("work");
    QTest::addColumn<QStringList>("later");

    // The parameter turns each lambda into a Work. The column has exactly that type, and a bare
    // lambda would not match it.
    const auto row = [](const char *name, Work work, QStringList later) {
        QTest::newRow(name) << std::move(work) << later;
    };
    row(
        "result, after progress",
        [](const PendingReply &reply) {
            reply.progress(50);
            return json{{"sum", 3}};
        },
        texts({R"({"data":50,"module":"m","progress":1})",
               R"({"data":{"sum":3},"module":"m","reply":1})"}));
    // An exception from pooled work passes its what() text to the page, while one thrown inside
    // onMessage gives the fixed "module handler failed".
    row(
        "std exception",
        [](const PendingReply &) -> json { throw std::runtime_error("disk full"); },
        texts({R"({"error":"disk full","module":"m","reply":1})"}));
    // There is no text to take from an int, so the fixed message is used. The stated return type
    // is needed because a lambda that just throws would be deduced as returning void.
    row(
        "other exception", [](const PendingReply &) -> json { throw 3; },
        texts({R"({"error":"module handler failed","module":"m","reply":1})"}));
    // The work settles first, so its return value 1 is ignored by the rule that the first settle
    // wins.
    row(
        "settled by the work itself",
        [](const PendingReply &reply) {
            reply.reject("own");
            return json(1);
        },
        texts({R"({"error":"own","module":"m","reply":1})"}));
}

void DeferredTest::threadPoolHelper()
{
    QFETCH(Work, work);
    QFETCH(QStringList, later);

    QThread *ranOn = nullptr;
    Bridge bridge(deferAnd([&](PendingReply &reply) {
        // The work is copied because it runs after the handler has returned. ranOn may be a
        // reference, since the test waits for the answer before leaving.
        reply.runInThreadPool([&ranOn, work](const PendingReply &running) {
            ranOn = QThread::currentThread();
            return work(running);
        });
    }));
    QSignalSpy spy(&bridge.dispatch, &WebEventDispatch::signalToWeb);
    QCOMPARE(bridge.reply(text(R"({"module":"m","id":1})")), text(R"({"pending":1})"));
    KORVEL_TRY_COMPARE(received(spy), later);
    // A null pointer would mean the work never ran, so both that and a run on the GUI thread are
    // excluded.
    QVERIFY(ranOn && ranOn != QThread::currentThread());
}

void DeferredTest::threadPoolHelperStopsWhenCancelled()
{
    std::atomic<bool> started{false};
    std::atomic<bool> stopped{false};
    Bridge bridge(deferAnd([&](PendingReply &reply) {
        reply.runInThreadPool([&](const PendingReply &running) {
            started = true;
            // A cancel does not interrupt running work; the work has to ask the handle and stop by
            // itself.
            while (!running.isCancelled())
                QThread::msleep(1);
            stopped = true;
            return json("too late");
        });
    }));
    QSignalSpy spy(&bridge.dispatch, &WebEventDispatch::signalToWeb);
    QCOMPARE(bridge.reply(text(R"({"module":"m","id":1})")), text(R"({"pending":1})"));
    // Waiting for the start makes sure the cancel meets running work and not work still queued in
    // the pool.
    KORVEL_TRY_VERIFY(started);
    QCOMPARE(bridge.reply(text(R"({"cancel":1})")), text("{}"));
    KORVEL_TRY_VERIFY(stopped);
    // The worker must have returned its "too late" result before the queue is emptied, or the
    // count of 0 could simply be early. It also ends the use of the local flags.
    QThreadPool::globalInstance()->waitForDone();
    settleQueue();
    QCOMPARE(spy.count(), 0);
}

void DeferredTest::threadPoolResultKeptByTheModule_data()
{
    QTest::addColumn<Work>("work");
    QTest::addColumn<Keep>("keep");
    QTest::addColumn<Meanwhile>("meanwhile");
    QTest::addColumn<QStringList>("later");
    QTest::addColumn<QStringList>("kept");

    // The notice shows whether messages sent by the work itself still arrive when its result is
    // not kept.
    const Work sum = [](const PendingReply &reply) {
        reply.progress(50);
        return json{{"sum", 3}};
    };
    const Keep asItIs = [](json result) { return result; };
    const QStringList progress = texts({R"({"data":50,"module":"m","progress":1})"});
    // This is what the module has stored, not what the page is sent; the rows below let the two
    // differ.
    const QStringList sumKept = texts({R"({"sum":3})"});

    QTest::newRow("kept and sent as it is")
        << sum << asItIs << Meanwhile::Nothing
        << progress + texts({R"({"data":{"sum":3},"module":"m","reply":1})"}) << sumKept;
    // The page gets the value keep returns, here "#1", while the module holds the full result.
    QTest::newRow("kept and something else sent")
        << sum << Keep([](json) { return json("#1"); }) << Meanwhile::Nothing
        << progress + texts({R"({"data":"#1","module":"m","reply":1})"}) << sumKept;
    // A default-constructed json is null, so the answer goes out without a data key.
    QTest::newRow("kept and nothing sent")
        << sum << Keep([](json) { return json(); }) << Meanwhile::Nothing
        << progress + texts({R"({"module":"m","reply":1})"}) << sumKept;
    // The result counts as kept although keep throws, because the test records it before calling
    // keep. The page gets the exception's text as the error.
    QTest::newRow("keep throws") << sum << Keep([](json) -> json {
        throw std::runtime_error("no room");
    }) << Meanwhile::Nothing << progress + texts({R"({"error":"no room","module":"m","reply":1})"})
                                 << sumKept;
    QTest::newRow("keep throws something else")
        << sum << Keep([](json) -> json { throw 3; }) << Meanwhile::Nothing
        << progress + texts({R"({"error":"module handler failed","module":"m","reply":1})"})
        << sumKept;
    // Failed work has no result, so keep is not called and the page gets the work's own error.
    QTest::newRow("work throws: nothing to keep")
        << Work([](const PendingReply &) -> json { throw std::runtime_error("disk full"); })
        << asItIs << Meanwhile::Nothing
        << texts({R"({"error":"disk full","module":"m","reply":1})"}) << QStringList();
    QTest::newRow("work answered itself: nothing to keep") << Work([](const PendingReply &reply) {
        reply.resolve("own");
        return json(1);
    }) << asItIs << Meanwhile::Nothing << texts({R"({"data":"own","module":"m","reply":1})"})
                                                           << QStringList();
    // The progress notice still arrives, because it does not depend on the receiver. The result
    // has nowhere to go, so the request ends as abandoned.
    QTest::newRow("receiver gone: abandoned")
        << sum << asItIs << Meanwhile::ReceiverDestroyed
        << progress + texts({R"({"error":"request abandoned","module":"m","reply":1})"})
        << QStringList();
    // Here not even the notice is sent, because the work is released after the cancel.
    QTest::newRow("cancelled: nothing kept or sent")
        << sum << asItIs << Meanwhile::Cancelled << QStringList() << QStringList();
}

void DeferredTest::threadPoolResultKeptByTheModule()
{
    QFETCH(Work, work);
    QFETCH(Keep, keep);
    QFETCH(Meanwhile, meanwhile);
    QFETCH(QStringList, later);
    QFETCH(QStringList, kept);

    // the module's own state, which only the GUI thread touches
    QStringList keptResults;
    QThread *keptOn = nullptr;
    auto receiver = std::make_unique<QObject>();
    std::atomic<bool> started{false};
    // With nothing to happen meanwhile the work is free from the start. Otherwise it waits, so
    // that the receiver is destroyed or the request cancelled before the result exists.
    std::atomic<bool> released{meanwhile == Meanwhile::Nothing};
    Bridge bridge(deferAnd([&](PendingReply &reply) {
        reply.runInThreadPool(
            [&, work](const PendingReply &running) {
                started = true;
                while (!released)
                    QThread::msleep(1);
                return work(running);
            },
            receiver.get(),
            [&, keep](json result) {
                keptOn = QThread::currentThread();
                keptResults << compact(result);
                return keep(std::move(result));
            });
    }));
    QSignalSpy spy(&bridge.dispatch, &WebEventDispatch::signalToWeb);
    QCOMPARE(bridge.reply(text(R"({"module":"m","id":1})")), text(R"({"pending":1})"));
    // The work is known to be running but held back, which makes the order of the next steps
    // certain.
    KORVEL_TRY_VERIFY(started);
    if (meanwhile == Meanwhile::ReceiverDestroyed)
        receiver.reset();
    if (meanwhile == Meanwhile::Cancelled)
        QCOMPARE(bridge.reply(text(R"({"cancel":1})")), text("{}"));
    released = true;

    // This blocks the GUI thread, so a kept result can be handed over no earlier than the event
    // processing that follows.
    QThreadPool::globalInstance()->waitForDone();
    KORVEL_TRY_COMPARE(received(spy), later);
    // For the cancelled row the wait above ends at once on an empty list, so this drain and the
    // second comparison are what catch a stray message.
    settleQueue();
    QCOMPARE(received(spy), later);
    QCOMPARE(keptResults, kept);
    // Where nothing was kept, keptOn is still null and there is no thread to compare.
    if (!kept.isEmpty())
        QCOMPARE(keptOn, QThread::currentThread());
}

void DeferredTest::resultsOfManyWorkersKeptWithoutALock()
{
    constexpr int requests = 500;
    QThreadPool pool;
    pool.setMaxThreadCount(8);
    // A map of the module's, as a host keeps the hash that "Copy hash" copies later: written by
    // the GUI thread alone, so it needs no lock.
    std::map<int, std::string> byRequest;
    // The receiver is created on the GUI thread, which makes that the thread where the results are
    // stored.
    QObject module;
    Bridge bridge([&](const std::string &, json &request) {
        // The number is read here and captured by value, because request is merely a reference
        // passed for this call.
        const int number = request["data"].get<int>();
        // The temporary handle dies at the end of the statement, but the request stays open
        // because the running work holds on to it.
        EventModule::deferReply(request).runInThreadPool(
            [number](const PendingReply &running) {
                running.progress("working");
                return json("result " + std::to_string(number));
            },
            &module,
            [&byRequest, number](json result) {
                byRequest[number] = result.get<std::string>();
                // The page gets the bare number while the text stays in the map, so a mix-up
                // between the two would show in the final checks.
                return json(number);
            },
            &pool);
        return true;
    });
    QSignalSpy spy(&bridge.dispatch, &WebEventDispatch::signalToWeb);
    // Both %1 places take the same value, so request 7 has id 7 and data 7, and its result can be
    // traced by either.
    for (int id = 0; id < requests; ++id)
        QCOMPARE(bridge.reply(QStringLiteral(R"({"module":"m","id":%1,"data":%1})").arg(id)),
                 QStringLiteral(R"({"pending":%1})").arg(id));

    // Each of the 500 requests sends one notice and one answer, which makes 1000 messages.
    KORVEL_TRY_COMPARE(spy.count(), 2 * requests);
    pool.waitForDone();
    settleQueue();
    QCOMPARE(spy.count(), 2 * requests);
    // One entry per request shows that no result was lost or stored under another request's
    // number.
    QCOMPARE(byRequest.size(), size_t(requests));
    std::map<int, QStringList> byId;
    for (const QString &message : received(spy)) {
        const json envelope = json::parse(message.toStdString());
        const bool isProgress = envelope.contains("progress");
        byId[envelope[isProgress ? "progress" : "reply"].get<int>()] << message;
    }
    for (const auto &request : byId) {
        const QString id = QString::number(request.first);
        // For id 7 the map must hold "result 7", while the page saw "working" and then the number
        // 7.
        QCOMPARE(byRequest[request.first], "result " + std::to_string(request.first));
        QCOMPARE(
            request.second,
            QStringList({QStringLiteral(R"({"data":"working","module":"m","progress":%1})").arg(id),
                         QStringLiteral(R"({"data":%1,"module":"m","reply":%1})").arg(id)}));
    }
}

// The main function made here creates the application object, and the thread it runs on is the GUI
// thread that these tests compare against.
QTEST_MAIN(DeferredTest)
#include "tst_deferred.moc"
