// How a view fits into its host window, what it leaves alone, and what it takes with it.

#include "pagefixture.h"
#include "trywait.h"

#include "WebEngineView.h"
#include "WebEventDispatch.h"

#include <KorvelTest.h>

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QTest>
#include <QVBoxLayout>
#include <QWebEnginePage>

#include <memory>
#include <utility>

namespace {

constexpr int band = 4;

std::unique_ptr<QWidget> makeHost(const QString &kind)
{
    if (kind == QLatin1String("main window")) {
        auto host = std::make_unique<QMainWindow>();
        host->setCentralWidget(new QLabel(QStringLiteral("replaced by the view")));
        return host;
    }
    if (kind == QLatin1String("dialog"))
        return std::make_unique<QDialog>();
    return std::make_unique<QWidget>();
}

// The widget that holds the view: the central widget of a main window, else the host.
QWidget *contentOf(QWidget *host)
{
    if (auto *mainWindow = qobject_cast<QMainWindow *>(host))
        return mainWindow->centralWidget();
    return host;
}

// Moves the mouse, with no button down, to \a point of \a widget, which the view may watch,
// and returns the host window's cursor shape afterwards.
Qt::CursorShape cursorAfterHover(QWidget *widget, QWidget *host, const QPoint &point)
{
    KorvelTest::Pointer(widget).moveTo(widget->mapToGlobal(point));
    return host->cursor().shape();
}

// The middle of the left band of the content widget: the left edge zone of the host window.
QPoint leftBand(const QWidget *content)
{
    return QPoint(1, content->height() / 2);
}

// Counts its own destruction.
class CountedModule : public EventModule
{
    Q_OBJECT

public:
    CountedModule(std::string name, int *destroyed)
        : EventModule(std::move(name))
        , destroyed(destroyed)
    {}

    ~CountedModule() override { ++*destroyed; }

private:
    int *const destroyed;
};

} // namespace

class TestViewSetup : public QObject
{
    Q_OBJECT

private slots:
    void hostWindow_data();
    void hostWindow();
    void renderChildIsWatchedFromConstruction();
    void deletingViewTakesDispatcherAndOwnedModules();
    void nullHostStillBridgesPage_data();
    void nullHostStillBridgesPage();
    void hostWithLayoutTakesViewIntoIt();
};

void TestViewSetup::hostWindow_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("frameless");

    for (const char *kind : {"main window", "dialog", "widget"}) {
        QTest::addRow("%s", kind) << QString::fromLatin1(kind) << false;
        QTest::addRow("%s, frameless", kind) << QString::fromLatin1(kind) << true;
    }
}

void TestViewSetup::hostWindow()
{
    QFETCH(QString, kind);
    QFETCH(bool, frameless);

    const std::unique_ptr<QWidget> host = makeHost(kind);
    // A hint that no frameless host keeps: its former flags play no part.
    host->setWindowFlags(host->windowFlags() | Qt::WindowStaysOnTopHint);
    const Qt::WindowFlags flagsBefore = host->windowFlags();
    const QPointer<QWidget> centralBefore = contentOf(host.get());

    auto *view = new WebEngineView(testPageUrl(), frameless, host.get());
    const Qt::WindowFlags viewFlags = view->windowFlags();

    QWidget *content = contentOf(host.get());
    QVERIFY(content);
    if (kind == QLatin1String("main window")) {
        QVERIFY(content != centralBefore);
        QCOMPARE(content->windowType(), Qt::Widget);
        KORVEL_TRY_VERIFY(centralBefore.isNull());
    } else {
        QCOMPARE(host->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly),
                 QList<QWidget *>{view});
    }
    QCOMPARE(view->parentWidget(), content);
    QCOMPARE(content->contentsMargins(), QMargins(band, band, band, band));
    auto *layout = qobject_cast<QVBoxLayout *>(content->layout());
    QVERIFY(layout);
    QCOMPARE(layout->count(), 1);
    QCOMPARE(layout->itemAt(0)->widget(), view);
    QCOMPARE(layout->contentsMargins(), QMargins());
    QVERIFY(content->hasMouseTracking());

    if (!frameless)
        QCOMPARE(host->windowFlags(), flagsBefore);
    else if (kind == QLatin1String("dialog"))
        QCOMPARE(host->windowFlags(), Qt::Dialog | Qt::FramelessWindowHint);
    else // Qt marks every widget without a parent as a window.
        QCOMPARE(host->windowFlags(), viewFlags | Qt::FramelessWindowHint | Qt::Window);
    QCOMPARE(host->testAttribute(Qt::WA_TranslucentBackground), frameless);

    host->resize(400, 300);
    host->show();
    QVERIFY(QTest::qWaitForWindowExposed(host.get()));
    QCOMPARE(cursorAfterHover(content, host.get(), leftBand(content)), Qt::SizeHorCursor);
}

void TestViewSetup::renderChildIsWatchedFromConstruction()
{
    for (const bool frameless : {false, true}) {
        QWidget host;
        auto *view = new WebEngineView(testPageUrl(), frameless, &host);
        QSignalSpy loaded(view, &WebEngineView::loadFinished);
        // The engine makes its render child with the view's page, before the constructor
        // looks for it.
        QWidget *atConstruction = KorvelTest::renderChild(view);
        QVERIFY(atConstruction);

        host.resize(400, 300);
        host.show();
        QVERIFY(QTest::qWaitForWindowExposed(&host));
        QVERIFY(loaded.wait(30000));
        QCOMPARE(KorvelTest::renderChild(view), atConstruction);
        // It is the widget that the pointer meets over the page.
        QCOMPARE(view->childAt(view->rect().center()), atConstruction);

        // The page's left edge lies in the host window's left edge zone.
        const QPoint edge(0, atConstruction->height() / 2);
        const Qt::CursorShape expected = frameless ? Qt::SizeHorCursor : Qt::ArrowCursor;
        QCOMPARE(cursorAfterHover(atConstruction, &host, edge), expected);
    }
}

void TestViewSetup::deletingViewTakesDispatcherAndOwnedModules()
{
    QStringList log;
    HostedPage hosted(QStringLiteral("deleted"), &log);
    HostedPage other(QStringLiteral("other"), &log);
    QVERIFY(hosted.waitUntilBridged());
    QVERIFY(other.waitUntilBridged());
    const QPointer<WebEventDispatch> dispatch = hosted.view->getWebEventDispatch();
    int ownedDestroyed = 0;
    int keptDestroyed = 0;
    dispatch->addEventModule(new CountedModule("owned", &ownedDestroyed));
    auto kept = std::make_unique<CountedModule>("kept", &keptDestroyed);
    dispatch->addEventModule(kept.get(), false);
    const QPointer<EventModule> probe = hosted.probe;

    delete hosted.view;

    QVERIFY(dispatch.isNull());
    QCOMPARE(ownedDestroyed, 1);
    QCOMPARE(keptDestroyed, 0);
    QVERIFY(probe.isNull());
    QCOMPARE(hosted.host.layout()->count(), 0);
    // The kept module outlives the dispatcher; its pushes go nowhere, its broadcasts only to
    // the live page.
    kept->send("lost");
    kept->broadcast("after");
    const QString text = QString::fromUtf8(R"({"event":"after","module":"*"})");
    KORVEL_TRY_COMPARE(log, QStringList{QStringLiteral("other received ") + text});
    kept.reset();
    QCOMPARE(keptDestroyed, 1);
}

void TestViewSetup::nullHostStillBridgesPage_data()
{
    QTest::addColumn<bool>("frameless");
    QTest::newRow("framed") << false;
    QTest::newRow("frameless") << true;
}

void TestViewSetup::nullHostStillBridgesPage()
{
    QFETCH(bool, frameless);

    QStringList log;
    WebEngineView view(testPageUrl(), frameless, nullptr);
    QSignalSpy loaded(&view, &WebEngineView::loadFinished);
    PageProbe *probe = attachProbe(&view, QStringLiteral("alone"), &log);
    const Qt::WindowFlags flagsBefore = view.windowFlags();
    view.resize(400, 300);
    view.show();
    QVERIFY(QTest::qWaitForWindowExposed(&view));
    QVERIFY(waitUntilBridged(loaded, *probe));

    QCOMPARE(requestFromPage(&view, QString::fromUtf8(R"({"module":"page","event":"x"})")),
             QString::fromUtf8(R"({"data":true})"));
    QCOMPARE(view.contextMenuPolicy(), Qt::NoContextMenu);
    QCOMPARE(view.windowFlags(), flagsBefore);
    QVERIFY(!view.testAttribute(Qt::WA_TranslucentBackground));

    // Nothing to frame: maximizing and mouse input change nothing and do not crash.
    view.setCursorOnWidget(true);
    view.changeMaximize();
    QVERIFY(!view.isMaximized());
    QWidget *page = KorvelTest::renderChild(&view);
    QVERIFY(page);
    QVERIFY(waitForFrames(&view));
    const QRect geometry = view.geometry();
    QTest::mouseDClick(page, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
    QTest::mousePress(page, Qt::LeftButton, Qt::NoModifier, QPoint(1, 1));
    QTest::mouseMove(page, QPoint(50, 50));
    QTest::mouseRelease(page, Qt::LeftButton, Qt::NoModifier, QPoint(50, 50));
    QCOMPARE(view.geometry(), geometry);
    QVERIFY(!view.isMaximized());
}

void TestViewSetup::hostWithLayoutTakesViewIntoIt()
{
    QWidget host;
    auto *layout = new QVBoxLayout(&host);
    auto *header = new QLabel(QStringLiteral("the host's own header"));
    layout->addWidget(header);

    auto *view = new WebEngineView(testPageUrl(), false, &host);

    QCOMPARE(host.layout(), layout);
    QCOMPARE(layout->indexOf(view), 1);
    QCOMPARE(view->parentWidget(), &host);
    QCOMPARE(host.contentsMargins(), QMargins(band, band, band, band));
    QVERIFY(host.hasMouseTracking());

    host.resize(400, 300);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    KORVEL_TRY_VERIFY(view->isVisible());
    QVERIFY(host.contentsRect().contains(view->geometry()));
    QVERIFY(view->geometry().top() > header->geometry().bottom());
    QVERIFY(view->height() > 100);
    QCOMPARE(cursorAfterHover(&host, &host, leftBand(&host)), Qt::SizeHorCursor);
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    TestViewSetup test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_viewsetup.moc"
