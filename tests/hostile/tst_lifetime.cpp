// Views, dispatchers and modules that go away while the page is still talking to them: nothing
// crashes, nothing owned survives, and the other views keep working.

#include "hostilepage.h"
#include "trywait.h"

#include "ShareEventModule.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QSignalSpy>
#include <QtTest>

#include <functional>
#include <vector>

namespace {

// modules of the classes below that are alive
int liveModules = 0;

class CountedModule : public EventModule
{
public:
    explicit CountedModule(std::string name)
        : EventModule(std::move(name))
    {
        ++liveModules;
    }

    ~CountedModule() override { --liveModules; }
};

class CountedShare : public ShareEventModule
{
public:
    CountedShare() { ++liveModules; }
    ~CountedShare() override { --liveModules; }
};

// Takes its page away in the middle of the page's requests, in one of four ways.
class Closer : public CountedModule
{
public:
    enum Trigger {
        // closes the host window (deleted on close) from onMessage
        CloseFromRequest,
        // closes the host window from an action of its open context menu
        CloseFromMenuAction,
        // deletes the view from the tenth of many requests in flight
        DeleteViewAmidRequests,
        // opens a menu, which the test keeps open while it deletes the view
        OpenMenu,
    };

    Closer(Trigger trigger, HostilePage &page)
        : CountedModule("closer")
        , trigger(trigger)
        , window(page.window)
        , view(page.view)
    {}

    bool onMessage(const std::string &, nlohmann::json &request) override
    {
        request["response"] = "answered";
        if (trigger == CloseFromRequest)
            window->close();
        if (trigger == DeleteViewAmidRequests && ++requests == 10)
            delete view.data(); // this module goes with the view's dispatcher: touch nothing after
        return true;
    }

    void contextMenu(const nlohmann::json &, QMenu *menu) override
    {
        QAction *action = menu->addAction(QStringLiteral("Close"));
        if (trigger == CloseFromMenuAction)
            QObject::connect(action, &QAction::triggered, this, [this] { window->close(); });
    }

private:
    const Trigger trigger;
    QPointer<QWidget> window;
    QPointer<WebEngineView> view;
    int requests = 0;
};

// Runs \a act on the first popup menu that opens. A menu's exec() runs its own event loop
// inside the request, so only a timer can reach it.
class PopupWatcher
{
public:
    explicit PopupWatcher(std::function<void(QMenu *)> act)
        : act(std::move(act))
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
            if (!menu || !menu->isVisible())
                return;
            timer.stop();
            this->act(menu);
        });
        timer.start(20);
    }

private:
    std::function<void(QMenu *)> act;
    QTimer timer;
};

} // namespace

class LifetimeTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void createAndDestroyViews();
    void deletionDuringDispatch_data();
    void deletionDuringDispatch();

private:
    // The bystander's page still answers and still receives broadcasts.
    void checkBystander(const std::string &tag);

    // a view that nothing deletes, which must keep working whatever happens to the others
    HostilePage *bystander = nullptr;
};

void LifetimeTest::initTestCase()
{
    bystander = new HostilePage;
    QVERIFY(bystander->waitFor("ready"));
}

void LifetimeTest::cleanupTestCase()
{
    delete bystander;
}

void LifetimeTest::checkBystander(const std::string &tag)
{
    const QString name = QString::fromStdString(tag);
    bystander->call(QStringLiteral("send"),
                    {name, QStringLiteral("echo"), QStringLiteral("any"), name});
    QVERIFY(bystander->waitFor(tag));
    QCOMPARE(bystander->take(tag), nlohmann::json("{\"data\":\"" + tag + "\"}"));

    const int pushes = bystander->probe.counts["push"];
    QSignalSpy broadcasts(bystander->dispatcher(), &WebEventDispatch::signalToWeb);
    EventModule("announcer").broadcast(tag);
    QCOMPARE(broadcasts.count(), 1);
    QVERIFY(KorvelTest::waitFor([&] { return bystander->probe.counts["push"] > pushes; }, 20000));
    QCOMPARE(bystander->take("push"),
             nlohmann::json("{\"event\":\"" + tag + "\",\"module\":\"*\"}"));
}

void LifetimeTest::createAndDestroyViews()
{
    std::vector<QPointer<WebEventDispatch>> dispatchers;
    for (int cycle = 0; cycle < 50; ++cycle) {
        HostilePage page;
        auto *owned = new CountedModule("owned");
        owned->addShareEventModule(new CountedShare);
        page.dispatcher()->addEventModule(owned);
        dispatchers.emplace_back(page.dispatcher());
        QVERIFY(page.waitFor("ready"));
    }
    QCOMPARE(liveModules, 0);
    for (const auto &dispatcher : dispatchers)
        QVERIFY(dispatcher.isNull());
    // A dispatcher left in the list of live ones would be reached here, dangling.
    checkBystander("after-cycles");
}

void LifetimeTest::deletionDuringDispatch_data()
{
    QTest::addColumn<int>("trigger");
    QTest::addColumn<QString>("function");
    QTest::addColumn<QStringList>("arguments");

    const QStringList contextMenu{QStringLiteral("menu"), QStringLiteral("closer"),
                                  QStringLiteral("context-menu"), QStringLiteral("x")};
    QTest::newRow("window closed from onMessage")
        << int(Closer::CloseFromRequest) << QStringLiteral("send")
        << QStringList{QStringLiteral("close"), QStringLiteral("closer"), QStringLiteral("close"),
                       QStringLiteral("x")};
    QTest::newRow("window closed from a menu action")
        << int(Closer::CloseFromMenuAction) << QStringLiteral("send") << contextMenu;
    QTest::newRow("view deleted with requests in flight")
        << int(Closer::DeleteViewAmidRequests) << QStringLiteral("flood")
        << QStringList{QStringLiteral("closer"), QStringLiteral("any"), QStringLiteral("1000"),
                       QStringLiteral("{}"), QStringLiteral("1000")};
    QTest::newRow("dispatcher destroyed while its menu is open")
        << int(Closer::OpenMenu) << QStringLiteral("send") << contextMenu;
}

void LifetimeTest::deletionDuringDispatch()
{
    QFETCH(int, trigger);
    QFETCH(QString, function);
    QFETCH(QStringList, arguments);

    HostilePage page;
    page.window->setAttribute(Qt::WA_DeleteOnClose);
    QPointer<EventModule> closer = new Closer(Closer::Trigger(trigger), page);
    page.dispatcher()->addEventModule(closer);
    QVERIFY(page.waitFor("ready"));

    PopupWatcher watcher([&](QMenu *menu) {
        if (trigger == Closer::OpenMenu) {
            delete page.view.data();
            menu->close();
            return;
        }
        const QPoint item = menu->actionGeometry(menu->actions().value(0)).center();
        QTest::mouseClick(menu, Qt::LeftButton, Qt::NoModifier, item);
    });
    page.call(function, arguments);

    KORVEL_TRY_VERIFY_WITH_TIMEOUT(page.view.isNull(), 20000);
    QVERIFY(closer.isNull());
    QCOMPARE(liveModules, 0);
    KORVEL_TRY_VERIFY(!QApplication::activePopupWidget());
    checkBystander(QTest::currentDataTag());
}

QTEST_MAIN(LifetimeTest)
#include "tst_lifetime.moc"
