// Context-menu requests: what the module receives, a real popup menu shown until it closes, its
// release, and the dispatcher or a throwing module going away around it.

#include "Bridge.h"
#include "trywait.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QPointer>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <memory>
#include <stdexcept>

using nlohmann::json;

namespace {

// The rows hold JSON as raw string literals, and going through UTF-8 here lets them carry
// characters such as é and € unescaped.
QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

// Runs \a whileOpen on the popup menu as soon as one is shown, from the menu's own event loop.
// The callback closes the menu, directly or through a key press.
class PopupWatcher
{
public:
    // A request without an id blocks its caller inside the menu, so the watcher must be built
    // before the request is made. Its timer then fires from the loop that the menu runs.
    explicit PopupWatcher(std::function<void(QMenu *)> whileOpen)
    {
        timer.setInterval(10);
        // The connection has no context object, but the sender is a member of the watcher, so the
        // lambda that uses this cannot run once the watcher is gone.
        QObject::connect(&timer, &QTimer::timeout, [this, whileOpen] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu)
                return;
            // Stopping comes before the callback because the callback sends requests and key
            // presses that may run events, and another tick would then enter it again. It also
            // means one watcher handles one popup, so popups ends as 0 or 1.
            timer.stop();
            ++popups;
            // The callback may bring about the menu's destruction, so the raw pointer must not be
            // used after it without this guard.
            const QPointer<QMenu> open(menu);
            whileOpen(menu);
            // a failed check inside the callback must not leave the menu blocking the test
            if (open && open->isVisible())
                open->close();
        });
        timer.start();
    }

    // the number of popups that were seen open
    int popups = 0;

private:
    QTimer timer;
};

// The returned handler writes through triggered whenever an action fires, so that list has to
// outlive the menu.
MenuHandler addActions(const QStringList &texts, QStringList *triggered)
{
    return [texts, triggered](const json &, QMenu *menu) {
        for (const QString &actionText : texts) {
            // An empty text stands for a separator: {"First", ""} gives one action followed by a
            // separator.
            if (actionText.isEmpty()) {
                menu->addSeparator();
                continue;
            }
            // The menu is the context object, so the connection ends with the menu.
            QObject::connect(menu->addAction(actionText), &QAction::triggered, menu,
                             [triggered, actionText] { *triggered << actionText; });
        }
    };
}

// A separator reports an empty text, so the result can be compared directly with the list that was
// given to addActions.
QStringList actionTexts(const QMenu *menu)
{
    QStringList texts;
    for (const QAction *action : menu->actions())
        texts << action->text();
    return texts;
}

// This request has neither an id nor data. Without an id the answer is the return value of the
// request itself, which comes after the menu has closed.
const QString menuRequest = QStringLiteral(R"({"module":"m","event":"context-menu"})");

} // namespace

// Qt Test runs each private slot once per row of its _data companion, or once if it has none. The
// tests build their own dispatcher and module, so no state passes from one row to the next.
class ContextMenuTest : public QObject
{
    Q_OBJECT

private slots:
    void dataConversions_data();
    void dataConversions();
    void menuIsShownUntilItCloses_data();
    void menuIsShownUntilItCloses();
    void menuWithoutActionsIsNotShown();
    void dispatcherDestroyedWhileItsMenuIsOpen_data();
    void dispatcherDestroyedWhileItsMenuIsOpen();
    void throwingContextMenu_data();
    void throwingContextMenu();
    void menuWithIdAnswersAfterItsChoice_data();
    void menuWithIdAnswersAfterItsChoice();
};

void ContextMenuTest::dataConversions_data()
{
    QTest::addColumn<QString>("request");
    // "object " and the object's text, or "string " and the string itself
    QTest::addColumn<QString>("received");

    // The data is spliced in as raw JSON, so withData("-3") yields
    // {"module":"m","event":"context-menu","data":-3}. It must therefore be valid JSON text, with
    // a string bringing its own quotes.
    const auto withData = [](const char *data) -> QString {
        return text(R"({"module":"m","event":"context-menu","data":)") + text(data) +
               QStringLiteral("}");
    };
    // The keys go in as b, a and are expected back as a, b, because nlohmann::json keeps object
    // keys sorted. The rows compare text, so the expected side must be written in that order.
    QTest::newRow("object as itself")
        << withData(R"({"b":1,"a":{"c":[]}})") << text(R"(object {"a":{"c":[]},"b":1})");
    QTest::newRow("empty object") << withData("{}") << text("object {}");
    QTest::newRow("string as an equal string") << withData(R"("hi")") << text("string hi");
    QTest::newRow("empty string") << withData(R"("")") << text("string ");
    QTest::newRow("string outside ASCII") << withData(R"("é\u20ac")") << text("string é€");
    // An array does not arrive as an array: the module gets a string holding its JSON text, with
    // the spaces of the request gone.
    QTest::newRow("array as compact text")
        << withData(R"([1, "x", {"b": null}])") << text(R"(string [1,"x",{"b":null}])");
    QTest::newRow("array outside ASCII") << withData(R"(["é"])") << text(R"(string ["é"])");
    QTest::newRow("floating-point number") << withData("1.5") << text("string 1.5");
    QTest::newRow("negative integer") << withData("-3") << text("string -3");
    QTest::newRow("boolean") << withData("false") << text("string false");
    // An explicit null and a missing data key are indistinguishable to the module: both arrive as
    // the four-letter string null.
    QTest::newRow("explicit null") << withData("null") << text("string null");
    QTest::newRow("missing data") << menuRequest << text("string null");
}

void ContextMenuTest::dataConversions()
{
    QFETCH(QString, request);
    QFETCH(QString, received);

    Bridge bridge(echoData());
    QStringList seen;
    // The handler adds no action, so no menu opens and the request returns without a watcher to
    // close anything. A failed QVERIFY in here leaves just the lambda, and the missing entry in
    // seen then fails the comparison below.
    bridge.module.contextMenuHandler = [&seen](const json &data, QMenu *menu) {
        QVERIFY(menu->actions().isEmpty());
        // Other JSON types would be logged as "neither", which no row expects, so the failure
        // message shows what arrived.
        if (data.is_object())
            seen << QStringLiteral("object ") + compact(data);
        else if (data.is_string())
            seen << QStringLiteral("string ") + QString::fromStdString(data.get<std::string>());
        else
            seen << QStringLiteral("neither ") + compact(data);
    };

    QCOMPARE(bridge.reply(request), text("{}"));
    QCOMPARE(seen, QStringList{received});
}

void ContextMenuTest::menuIsShownUntilItCloses_data()
{
    QTest::addColumn<QStringList>("actions");
    // the keys pressed in the open menu
    QTest::addColumn<QList<int>>("keys");
    QTest::addColumn<QStringList>("triggered");

    const QStringList twoActions{QStringLiteral("First"), QStringLiteral("Second")};
    // No action is active when the menu opens, so the first Down selects First, the second selects
    // Second, and Return triggers it.
    QTest::newRow("second action chosen")
        << twoActions << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Return}
        << QStringList{QStringLiteral("Second")};
    QTest::newRow("closed without a choice")
        << twoActions << QList<int>{Qt::Key_Escape} << QStringList();
    // A lone separator counts as content: this menu is shown and needs Escape, unlike the menu
    // with no entries at all.
    QTest::newRow("only a separator")
        << QStringList{QString()} << QList<int>{Qt::Key_Escape} << QStringList();
}

void ContextMenuTest::menuIsShownUntilItCloses()
{
    QFETCH(QStringList, actions);
    QFETCH(QList<int>, keys);
    QFETCH(QStringList, triggered);

    Bridge bridge(echoData());
    QStringList chosen;
    QPointer<QMenu> given;
    const auto fill = addActions(actions, &chosen);
    // The handler records the menu before filling it, so the watcher can check that the popup on
    // screen is the very menu the module was given.
    bridge.module.contextMenuHandler = [&](const json &data, QMenu *menu) {
        given = menu;
        QVERIFY(!menu->parent());
        fill(data, menu);
    };
    // Still false inside the watcher, this shows that the request has not returned while its menu
    // is open.
    bool returned = false;
    QString requestWhileOpen;
    PopupWatcher watcher([&](QMenu *menu) {
        QCOMPARE(menu, given.data());
        QVERIFY(!returned);
        QCOMPARE(actionTexts(menu), actions);
        // The key counts in the rows rest on this: with an action already active, two Downs would
        // not end on Second.
        QCOMPARE(menu->activeAction(), nullptr);
        // the thread goes on serving the page while the menu is open
        requestWhileOpen = bridge.reply(text(R"({"module":"m","data":"meanwhile"})"));
        for (int key : keys)
            QTest::keyClick(menu, Qt::Key(key));
    });

    // The call stays in here until the keys sent by the watcher close the menu. The checks on the
    // watcher's results must follow it.
    const QString reply = bridge.reply(menuRequest);
    returned = true;
    QCOMPARE(reply, text("{}"));
    QCOMPARE(watcher.popups, 1);
    QCOMPARE(requestWhileOpen, text(R"({"data":"meanwhile"})"));
    QCOMPARE(chosen, triggered);
    // The reply may return before the menu is destroyed, so this check allows some time for the
    // release.
    KORVEL_TRY_VERIFY(given.isNull());
}

void ContextMenuTest::menuWithoutActionsIsNotShown()
{
    Bridge bridge(echoData());
    QPointer<QMenu> given;
    bridge.module.contextMenuHandler = [&given](const json &, QMenu *menu) { given = menu; };
    // If a menu were shown by mistake, closing it lets the request return, and the test fails on
    // the popup count instead of hanging.
    PopupWatcher watcher([](QMenu *menu) { menu->close(); });

    QCOMPARE(bridge.reply(menuRequest), text("{}"));
    // Here the menu must already be gone when the reply is back, with no waiting.
    QVERIFY(given.isNull());
    QCOMPARE(watcher.popups, 0);
}

void ContextMenuTest::dispatcherDestroyedWhileItsMenuIsOpen_data()
{
    QTest::addColumn<bool>("byChosenAction");
    QTest::newRow("deleted from outside, then the menu closes") << false;
    QTest::newRow("deleted by the chosen action") << true;
}

void ContextMenuTest::dispatcherDestroyedWhileItsMenuIsOpen()
{
    QFETCH(bool, byChosenAction);

    int deaths = 0;
    // The module and dispatcher are plain heap objects because the dispatcher has to be deleted in
    // the middle of its own call. It owns the added module, so deleting it must also raise deaths
    // to 1.
    auto *module = new ScriptedModule("m");
    module->deaths = &deaths;
    auto *dispatch = new WebEventDispatch;
    dispatch->addEventModule(module);
    QPointer<QMenu> given;
    module->contextMenuHandler = [&](const json &, QMenu *menu) {
        given = menu;
        // The module is the context object. When the action is chosen, the slot destroys its own
        // context while it runs; when the dispatcher is deleted from outside, the connection is
        // gone before the menu closes.
        QObject::connect(menu->addAction(QStringLiteral("Close window")), &QAction::triggered,
                         module, [dispatch] { delete dispatch; });
    };
    PopupWatcher watcher([&](QMenu *menu) {
        if (byChosenAction) {
            QTest::keyClick(menu, Qt::Key_Down);
            QTest::keyClick(menu, Qt::Key_Return);
            // The chosen action closes the menu and deletes the dispatcher, so nothing is left to
            // do with either.
            return;
        }
        delete dispatch;
        QCOMPARE(deaths, 1);
        // The menu is still usable after the dispatcher and module have died, so its lifetime
        // depends on neither.
        menu->close();
    });

    // the dispatcher is gone when msgToQt returns: only its result is used
    QCOMPARE(dispatch->msgToQt(menuRequest), text("{}"));
    QCOMPARE(watcher.popups, 1);
    // This covers both rows: the module died once, and the unwinding msgToQt call did not destroy
    // it again.
    QCOMPARE(deaths, 1);
    KORVEL_TRY_VERIFY(given.isNull());
}

void ContextMenuTest::throwingContextMenu_data()
{
    QTest::addColumn<bool>("stdException");
    QTest::newRow("std exception") << true;
    QTest::newRow("non-std value") << false;
}

void ContextMenuTest::throwingContextMenu()
{
    QFETCH(bool, stdException);

    Bridge bridge(echoData());
    QPointer<QMenu> given;
    bridge.module.contextMenuHandler = [&given, stdException](const json &, QMenu *menu) {
        given = menu;
        // With an action present the menu would normally be shown, so a popup count of 0 is due to
        // the exception alone.
        menu->addAction(QStringLiteral("Never shown"));
        if (stdException)
            throw std::runtime_error("broken");
        // An int does not derive from std::exception. Both rows expect the same fixed error text,
        // so the word "broken" does not reach the page.
        throw 42;
    };
    PopupWatcher watcher([](QMenu *menu) { menu->close(); });

    QCOMPARE(bridge.reply(menuRequest), text(R"({"error":"module handler failed"})"));
    QCOMPARE(watcher.popups, 0);
    KORVEL_TRY_VERIFY(given.isNull());
    // After the failure the same module still answers an ordinary request.
    QCOMPARE(bridge.reply(text(R"({"module":"m","data":1})")), text(R"({"data":1})"));
}

void ContextMenuTest::menuWithIdAnswersAfterItsChoice_data()
{
    QTest::addColumn<QList<int>>("keys");
    // the request that closes the menu instead of keys, if any
    QTest::addColumn<QString>("closingRequest");
    QTest::addColumn<QStringList>("log");
    QTest::addColumn<QStringList>("later");

    // The later answer names the module and the id but carries no data, whichever action was
    // chosen.
    const QStringList answered{QStringLiteral(R"({"module":"m","reply":"menu-1"})")};
    // The log fixes the order: the menu hides first, then the chosen action runs, and the menu is
    // destroyed last.
    QTest::newRow("action chosen")
        << QList<int>{Qt::Key_Down, Qt::Key_Return} << QString()
        << QStringList{QStringLiteral("hidden"), QStringLiteral("First"), QStringLiteral("done")}
        << answered;
    // The action's own loop runs between hiding and logging. A deletion carried out in that loop
    // would put "done" before "Looping" and fail the row.
    QTest::newRow("action that runs an event loop")
        << QList<int>{Qt::Key_Down, Qt::Key_Down, Qt::Key_Return} << QString()
        << QStringList{QStringLiteral("hidden"), QStringLiteral("Looping"), QStringLiteral("done")}
        << answered;
    QTest::newRow("closed without a choice")
        << QList<int>{Qt::Key_Escape} << QString()
        << QStringList{QStringLiteral("hidden"), QStringLiteral("done")} << answered;
    // A cancel from the page closes and releases the menu just as Escape does, but no answer is
    // sent for the cancelled id.
    QTest::newRow("cancelled by the page")
        << QList<int>() << text(R"({"cancel":"menu-1"})")
        << QStringList{QStringLiteral("hidden"), QStringLiteral("done")} << QStringList();
}

void ContextMenuTest::menuWithIdAnswersAfterItsChoice()
{
    QFETCH(QList<int>, keys);
    QFETCH(QString, closingRequest);
    QFETCH(QStringList, log);
    QFETCH(QStringList, later);

    Bridge bridge(echoData());
    // The spy is connected before the request so that an answer sent too early is seen as well.
    QSignalSpy spy(&bridge.dispatch, &WebEventDispatch::signalToWeb);
    QStringList seen;
    QPointer<QMenu> given;
    bridge.module.contextMenuHandler = [&](const json &, QMenu *menu) {
        given = menu;
        QObject::connect(menu, &QMenu::aboutToHide, [&seen] { seen << QStringLiteral("hidden"); });
        QObject::connect(menu, &QObject::destroyed, [&seen] { seen << QStringLiteral("done"); });
        QObject::connect(menu->addAction(QStringLiteral("First")), &QAction::triggered, [&] {
            // The answer must not go out before the action has run. If the spy already holds a
            // signal, the log gets a different entry and the comparison fails.
            seen << (spy.isEmpty() ? QStringLiteral("First") : QStringLiteral("answered early"));
        });
        // an action with a loop of its own, as a dialog's exec would run
        QObject::connect(menu->addAction(QStringLiteral("Looping")), &QAction::triggered, [&] {
            QEventLoop loop;
            // The loop is the receiver, so a late timer cannot reach it once it has left scope.
            QTimer::singleShot(50, &loop, &QEventLoop::quit);
            loop.exec();
            seen << (spy.isEmpty() ? QStringLiteral("Looping") : QStringLiteral("answered early"));
        });
    };

    // returned while the menu is open: no nested event loop
    QCOMPARE(bridge.reply(text(R"({"module":"m","event":"context-menu","id":"menu-1"})")),
             text(R"({"pending":"menu-1"})"));
    // With an id the request returns while the menu is still on screen, so the module's handler
    // has run and the pending reply is out.
    QVERIFY(given && given->isVisible());
    QCOMPARE(bridge.reply(text(R"({"module":"m","data":"meanwhile"})")),
             text(R"({"data":"meanwhile"})"));
    // the keys or the page's cancel come from inside the application's event loop
    QEventLoop application;
    // The zero timer fires once the loop below is running. With the menu as context object it does
    // nothing if the menu is already gone.
    QTimer::singleShot(0, given, [&] {
        if (!closingRequest.isEmpty())
            bridge.reply(closingRequest);
        for (int key : keys)
            QTest::keyClick(given, Qt::Key(key));
    });
    QObject::connect(given, &QObject::destroyed, &application, &QEventLoop::quit);
    // The time limit ends the loop if the menu is never released, and the null check after it then
    // fails instead of the test hanging.
    QTimer::singleShot(5000, &application, &QEventLoop::quit);
    application.exec();
    QVERIFY(given.isNull());
    KORVEL_TRY_COMPARE(seen, log);
    // Queued signals get one more chance to arrive before they are counted, which matters most for
    // the cancelled row, where none may come.
    QCoreApplication::processEvents();
    QCOMPARE(spy.count(), later.size());
    for (int i = 0; i < later.size(); ++i)
        QCOMPARE(spy.at(i).first().toString(), later.at(i));
}

QTEST_MAIN(ContextMenuTest)
#include "tst_context_menu.moc"
