#include "SelfTest.h"

#include "DemoWindow.h"
#include "InboxDialog.h"
#include "modules.h"

#include <WebEngineView.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QMouseEvent>
#include <QPixmap>
#include <QScreen>
#include <QSysInfo>
#include <QWebEnginePage>

#include <cstdio>
#include <memory>

namespace {

// Every step must hold within this time; the timer's pushes need a few seconds.
constexpr int stepTimeoutMs = 10000;
constexpr int pollIntervalMs = 25;

QString jsString(const QString &text)
{
    QString quoted = text;
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    quoted.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

QMenu *openMenu()
{
    return qobject_cast<QMenu *>(QApplication::activePopupWidget());
}

QAction *menuAction(const QString &text)
{
    QMenu *menu = openMenu();
    if (!menu)
        return nullptr;
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

} // namespace

SelfTest::SelfTest(DemoWindow &window, QString screenshotPath)
    : window(window)
    , screenshotPath(std::move(screenshotPath))
    , mainPage([&window] { return window.view()->page(); })
    , inboxPage([&window]() -> QWebEnginePage * {
        return window.inbox() ? window.inbox()->view()->page() : nullptr;
    })
{
    ticker.setInterval(pollIntervalMs);
    connect(&ticker, &QTimer::timeout, this, &SelfTest::poll);
    addPageSteps();
    addBytesSteps();
    addMenuSteps();
    addWindowSteps();
}

void SelfTest::start()
{
    current = 0;
    stepClock.start();
    steps.front().action();
    ticker.start();
}

void SelfTest::step(const QString &name, std::function<void()> action, std::function<bool()> done)
{
    steps.push_back(Step{name, std::move(action), std::move(done)});
}

void SelfTest::addPageSteps()
{
    const auto nothing = [] {};
    const QString host = jsString(QSysInfo::machineHostName());

    step(QStringLiteral("the page connects to its modules"), nothing,
         pageSays(mainPage, QStringLiteral("document.body?.dataset.ready === 'yes'")));
    step(QStringLiteral("the system module answers through its shared module"), nothing,
         pageSays(mainPage, QStringLiteral("document.getElementById('info-host').textContent "
                                           "=== %1")
                                .arg(host)));
    step(QStringLiteral("the notes module lists its notes"), nothing,
         pageSays(mainPage, QStringLiteral("document.querySelectorAll('#notes .note').length "
                                           "=== 3")));
    const auto submitNote = [this](const QString &text) {
        run(mainPage, QStringLiteral("document.getElementById('note-input').value = %1;"
                                     "document.getElementById('note-form').requestSubmit();")
                          .arg(jsString(text)));
    };
    const auto pageHasFour = pageSays(mainPage, QStringLiteral("document.querySelectorAll("
                                                               "'#notes .note').length === 4"));
    step(
        QStringLiteral("adding a note"), [submitNote] { submitNote(QStringLiteral("Ship it")); },
        [this, pageHasFour] { return window.notes()->count() == 4 && pageHasFour(); });
    step(
        QStringLiteral("an empty note is refused with the module's error"),
        [submitNote] { submitNote(QString()); },
        pageSays(mainPage, QStringLiteral("Array.from(document.querySelectorAll('.toast.error'))"
                                          ".some(t => t.textContent === "
                                          "'A note needs some text')")));
    step(QStringLiteral("pushes from the native timer arrive"), nothing,
         pageSays(mainPage, QStringLiteral("Number(document.body.dataset.samples) >= 3")));
    step(
        QStringLiteral("the inbox window opens"),
        [this] { run(mainPage, QStringLiteral("document.getElementById('open-inbox').click()")); },
        pageSays(inboxPage, QStringLiteral("document.body?.dataset.ready === 'yes'")));
    step(QStringLiteral("the inbox's module answers through the same shared module"), nothing,
         pageSays(inboxPage, QStringLiteral("document.getElementById('inbox-host').textContent"
                                            ".includes(%1)")
                                 .arg(host)));
    const auto inboxGotIt = pageSays(inboxPage, QStringLiteral("document.getElementById('messages')"
                                                               ".textContent.includes('Ship it')"));
    const auto mainToldSo = pageSays(mainPage, QStringLiteral("document.getElementById('toasts')"
                                                              ".textContent.includes('Shared')"));
    step(
        QStringLiteral("a shared note is broadcast to the inbox"),
        [this] {
            run(mainPage, QStringLiteral("document.querySelector('#notes .note[data-id=\"4\"] "
                                         ".share').click()"));
        },
        [inboxGotIt, mainToldSo] { return inboxGotIt() && mainToldSo(); });
}

void SelfTest::addBytesSteps()
{
    step(
        QStringLiteral("a picture that the host painted shows in the page"), [] {},
        pageSays(mainPage, QStringLiteral("document.getElementById('bytes-picture')"
                                          ".naturalWidth === 480")));
    step(
        QStringLiteral("a dropped file's size and SHA-256 come back from the host, with progress"),
        [this] {
            run(mainPage, QStringLiteral("digestFile(new File([new Uint8Array(12 << 20)"
                                         ".map((_, i) => i * 7)], 'self-test.bin'))"));
        },
        pageSays(mainPage, QStringLiteral("(r => r.dataset.matches === 'yes' && "
                                          "r.dataset.progressSeen === 'yes')("
                                          "document.getElementById('bytes-result'))")));
}

void SelfTest::addMenuSteps()
{
    step(QStringLiteral("find a note"),
         locate(QStringLiteral("#notes .note[data-id=\"2\"]"), &note),
         [this] { return !note.isNull(); });
    step(
        QStringLiteral("a right-click opens the note's native menu"),
        [this] { click(note, Qt::RightButton); },
        [] { return menuAction(QStringLiteral("Pin note")) != nullptr; });
    const auto pagePinned = pageSays(
        mainPage, QStringLiteral("(n => n.classList.contains('pinned') && "
                                 "!n.classList.contains('menu-open'))("
                                 "document.querySelector('#notes .note[data-id=\"2\"]'))"));
    step(
        QStringLiteral("a menu choice runs and the page hears the menu close"),
        [] {
            menuAction(QStringLiteral("Pin note"))->trigger();
            openMenu()->close();
        },
        [this, pagePinned] { return window.notes()->isPinned(2) && pagePinned(); });
}

void SelfTest::addWindowSteps()
{
    const auto nothing = [] {};
    // Each step gets probes of its own, so that no answer carries over from an earlier step.
    const auto maximized = [this] {
        const auto onPage =
            pageSays(mainPage, QStringLiteral("document.body.classList.contains('maximized')"));
        return [this, onPage] { return window.isMaximized() && onPage(); };
    };
    const auto normal = [this] {
        const auto onPage =
            pageSays(mainPage, QStringLiteral("!document.body.classList.contains('maximized')"));
        return [this, onPage] { return !window.isMaximized() && onPage(); };
    };

    step(QStringLiteral("find the title bar"), locate(QStringLiteral(".titlebar .title"), &title),
         [this] { return !title.isNull(); });
    step(
        QStringLiteral("find the window buttons"),
        [this] {
            locate(QStringLiteral("#minimize"), &minimizeButton)();
            locate(QStringLiteral("#maximize"), &maximizeButton)();
            locate(QStringLiteral("#close"), &closeButton)();
        },
        [this] {
            return !minimizeButton.isNull() && !maximizeButton.isNull() && !closeButton.isNull();
        });
    step(
        QStringLiteral("the pointer over the title bar switches dragging on"),
        [this] { hover(title); }, [this] { return window.windowControls()->dragEnabled(); });
    step(
        QStringLiteral("dragging the title bar moves the window"),
        [this] {
            positionBeforeDrag = window.pos();
            drag(title, dragDistance);
        },
        [this] { return window.pos() == positionBeforeDrag + dragDistance; });
    step(
        QStringLiteral("dragging it back moves the window back"),
        [this] { drag(title, -dragDistance); },
        [this] { return window.pos() == positionBeforeDrag; });
    step(
        QStringLiteral("the pointer over a title-bar button switches dragging off"),
        [this] { hover(maximizeButton); },
        [this] { return !window.windowControls()->dragEnabled(); });
    step(
        QStringLiteral("the pointer back over the title bar"), [this] { hover(title); },
        [this] { return window.windowControls()->dragEnabled(); });
    step(
        QStringLiteral("a double-click on the title bar maximizes"), [this] { doubleClick(title); },
        maximized());
    step(
        QStringLiteral("a double-click on the title bar restores"), [this] { doubleClick(title); },
        normal());
    step(
        QStringLiteral("the maximize button maximizes"), [this] { click(maximizeButton); },
        maximized());
    step(
        QStringLiteral("the maximize button restores"), [this] { click(maximizeButton); },
        normal());
    // Once the toasts of the earlier steps have gone, for a tidy picture.
    const auto noToast =
        pageSays(mainPage, QStringLiteral("document.querySelector('.toast') === null"));
    step(QStringLiteral("the screenshot is saved"), nothing,
         [this, noToast] { return noToast() && saveScreenshot(); });
    step(
        QStringLiteral("the minimize button minimizes"), [this] { click(minimizeButton); },
        [this] { return window.isMinimized(); });
    step(
        QStringLiteral("the window comes back"), [this] { window.showNormal(); },
        [this] { return !window.isMinimized(); });
    step(
        QStringLiteral("the close button closes the window"), [this] { click(closeButton); },
        [this] { return !window.isVisible(); });
}

void SelfTest::poll()
{
    Step &now = steps[current];
    if (now.done()) {
        std::printf("  ok    %s\n", qPrintable(now.name));
        std::fflush(stdout);
        if (++current == steps.size()) {
            finish(true);
            return;
        }
        stepClock.restart();
        steps[current].action();
        return;
    }
    if (stepClock.elapsed() > stepTimeoutMs)
        finish(false);
}

void SelfTest::finish(bool passed)
{
    ticker.stop();
    if (passed) {
        std::printf("self-test passed: %zu steps\n", steps.size());
    } else {
        if (QMenu *menu = openMenu())
            menu->close();
        std::fprintf(stderr, "self-test FAILED at step: %s\n", qPrintable(steps[current].name));
        if (window.isVisible())
            saveScreenshot();
    }
    std::fflush(stdout);
    emit finished(passed ? 0 : 1);
}

bool SelfTest::saveScreenshot() const
{
    // The screen's own pixels, so that the page's drawing is in the picture as shown.
    QRect area = window.frameGeometry();
    if (window.inbox() && window.inbox()->isVisible())
        area |= window.inbox()->frameGeometry();
    QScreen *screen = window.screen();
    area = area.adjusted(-24, -24, 24, 24) & screen->geometry();
    const QPixmap shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    QDir().mkpath(QFileInfo(screenshotPath).absolutePath());
    return !shot.isNull() && shot.save(screenshotPath, "PNG");
}

std::function<bool()> SelfTest::pageSays(Page page, const QString &script) const
{
    struct Probe
    {
        bool pending = false;
        bool result = false;
    };
    auto probe = std::make_shared<Probe>();
    return [page, script, probe] {
        QWebEnginePage *target = page();
        if (target && !probe->pending) {
            probe->pending = true;
            target->runJavaScript(script, [probe](const QVariant &value) {
                probe->pending = false;
                probe->result = value.toBool();
            });
        }
        return probe->result;
    };
}

std::function<void()> SelfTest::locate(const QString &selector, QPoint *centre)
{
    return [this, selector, centre] {
        *centre = QPoint();
        const QString script = QStringLiteral("(r => [r.left + r.width / 2, r.top + r.height / 2])"
                                              "(document.querySelector(%1)"
                                              ".getBoundingClientRect())")
                                   .arg(jsString(selector));
        mainPage()->runJavaScript(script, [centre](const QVariant &value) {
            const QVariantList xy = value.toList();
            if (xy.size() == 2)
                *centre = QPoint(qRound(xy[0].toDouble()), qRound(xy[1].toDouble()));
        });
    };
}

void SelfTest::run(Page page, const QString &script) const
{
    if (QWebEnginePage *target = page())
        target->runJavaScript(script);
}

QWidget *SelfTest::renderChild() const
{
    // The web engine's widget that receives the input over the page.
    return window.view()->focusProxy();
}

void SelfTest::mouse(QEvent::Type type, const QPoint &at, Qt::MouseButton button,
                     Qt::MouseButtons buttons) const
{
    QWidget *target = renderChild();
    QMouseEvent event(type, at, target->mapToGlobal(at), button, buttons, Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

void SelfTest::hover(const QPoint &at) const
{
    mouse(QEvent::MouseMove, at, Qt::NoButton, Qt::NoButton);
}

void SelfTest::click(const QPoint &at, Qt::MouseButton button) const
{
    hover(at);
    mouse(QEvent::MouseButtonPress, at, button, button);
    mouse(QEvent::MouseButtonRelease, at, button, Qt::NoButton);
}

void SelfTest::doubleClick(const QPoint &at) const
{
    // What Qt delivers for a double-click: press, release, double-click, release.
    mouse(QEvent::MouseButtonPress, at, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
    mouse(QEvent::MouseButtonDblClick, at, Qt::LeftButton, Qt::LeftButton);
    mouse(QEvent::MouseButtonRelease, at, Qt::LeftButton, Qt::NoButton);
}

void SelfTest::drag(const QPoint &from, const QPoint &by) const
{
    // Global positions, since the page moves with the window under the pointer.
    const QPoint start = renderChild()->mapToGlobal(from);
    mouse(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    constexpr int moves = 6;
    for (int move = 1; move <= moves; ++move) {
        const QPoint global = start + by * move / moves;
        mouse(QEvent::MouseMove, renderChild()->mapFromGlobal(global), Qt::NoButton,
              Qt::LeftButton);
    }
    mouse(QEvent::MouseButtonRelease, renderChild()->mapFromGlobal(start + by), Qt::LeftButton,
          Qt::NoButton);
}
