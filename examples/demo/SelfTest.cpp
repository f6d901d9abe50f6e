/*
 * Drives the demo's window through a chain of user-like steps and prints how each one ends. The
 * groups of steps, and the steps inside them, are joined with &&, so the first failure keeps the
 * rest from running. A step's work happens while the arguments of step() are evaluated; step()
 * itself then only reports the result. Checks made here leave their reason in the shared member
 * failure, which step() prints and clears. Later groups build on earlier ones: the note typed at
 * the start is the one shared with the inbox, and the trace is checked for what the steps before
 * it caused.
 */
#include "SelfTest.h"

#include "DemoWindow.h"
#include "InboxDialog.h"
#include "TraceCheck.h"
#include "modules.h"

#include <KorvelTest.h>
#include <Trace.h>
#include <WebEngineView.h>
#include <WebEventDispatch.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMenu>
#include <QPixmap>
#include <QScreen>
#include <QSysInfo>
#include <QTimer>

#include <cstdio>

namespace kit = KorvelTest;

namespace {

// The size that every card must fit at besides the window's own.
constexpr QSize smallWindow(800, 600);
// Used as it is and then negated, so that the two drags cancel out and the window ends where it
// started.
const QPoint dragDistance(90, 60);
// The texts of the self-test's own payloads: the note it types, the file it drops and the note
// that the inbox tries to add. None of them may show in a trace.
const QString noteText = QStringLiteral("Ship it");
const QString droppedName = QStringLiteral("self-test.bin");
// The self-test never types this text: the click on #inbox-try makes the inbox's page send it. It
// has to equal the page's own text, because traceSteps() derives the size of the refused request
// from it and searches the trace for it.
const QString inboxNoteText = QStringLiteral("Written in the inbox");
// 12 MiB: well above the size that goes inside the text, so it takes the byte path.
constexpr int droppedBytes = 12 << 20;
// the host's picture: 480 × 270 pixels of four bytes
constexpr int pictureBytes = 480 * 270 * 4;
// Compared in two places, after "Refused: " in the inbox's page and as the reason in the trace, so
// it must match the host's wording exactly.
const QString notAllowed = QStringLiteral("module is not allowed for this page");

// Makes a single-quoted JavaScript literal of the text, for pasting into an expression. Line
// breaks are not escaped, so the text must be a single line.
QString jsString(const QString &text)
{
    QString quoted = text;
    // Backslashes go first. The other way round, the backslash put before a quote would itself be
    // doubled, and it's would become it\\'s, which ends the literal early.
    quoted.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    quoted.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + quoted + QLatin1Char('\'');
}

// Finds an entry of the open native menu by its exact text. The result is null both when no menu
// is open and when the menu has no such entry, so a caller can poll it until the menu appears.
QAction *menuAction(const QString &text)
{
    // The active popup can be null or a widget other than a menu; the cast gives null for both.
    auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
    if (!menu)
        return nullptr;
    for (QAction *action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

// For id 4 this gives #notes .note[data-id="4"]. The double quotes inside it pass through
// jsString() unchanged, as that quotes with single ones.
QString noteSelector(int id)
{
    return QStringLiteral("#notes .note[data-id=\"%1\"]").arg(id);
}

} // namespace

// The window is kept by reference and has to outlive this object. An empty trace path leaves out
// the trace steps.
SelfTest::SelfTest(DemoWindow &window, QString screenshotPath, QString tracePath)
    : window(window)
    , screenshotPath(std::move(screenshotPath))
    , tracePath(std::move(tracePath))
{}

void SelfTest::start()
{
    // Returns to the caller at once. With this object as the timer's context, the call is dropped
    // if the object is destroyed before the event loop gets to it.
    QTimer::singleShot(0, this, [this] {
        // Blocks until the last step or the first failure, while the waits inside keep processing
        // events. After a failure the picture shows the state that the step stopped in, but only
        // if there is still a visible window to take.
        const bool passed = run();
        if (passed)
            std::printf("self-test passed: %d steps\n", passedSteps);
        else if (window.isVisible())
            saveScreenshot();
        // Flushed before the signal, since a receiver may end the process.
        std::fflush(stdout);
        emit finished(passed ? 0 : 1);
    });
}

bool SelfTest::run()
{
    // The order matters. windowSteps() leaves the window restored, which layoutSteps() needs for
    // its resizing; closingSteps() hides the window, so the screenshot has to be taken before it;
    // traceSteps() stops the trace and so comes after everything that it looks for.
    return pageSteps() && bytesSteps() && taskSteps() && inboxSteps() && menuSteps() &&
           windowSteps() && layoutSteps() && closingSteps() &&
           (tracePath.isEmpty() || traceSteps());
}

bool SelfTest::pageSteps()
{
    WebEngineView *view = window.view();
    const QString host = jsString(QSysInfo::machineHostName());
    // Created before the typing, so that it is already listening when the page sends its add
    // request.
    kit::RequestSpy notes(view->getWebEventDispatch(), QStringLiteral("notes"));

    // The first step waits for the bridge and then for the page's own ready mark, on which the
    // others rely. The page starts with 3 notes, and the typed one makes 4, counted both in the
    // page and in the module. The step after it clicks the submit button without typing, so it
    // counts on the input being empty again after the add.
    return step(
               QStringLiteral("the page connects to its modules"),
               kit::waitForBridge(view) &&
                   kit::waitUntil(view, QStringLiteral("document.body.dataset.ready === 'yes'"))) &&
           step(QStringLiteral("the system module answers through its shared module"),
                kit::waitUntil(view, QStringLiteral("document.getElementById('info-host')"
                                                    ".textContent === ") +
                                         host)) &&
           step(QStringLiteral("the notes module lists its notes"),
                kit::waitUntil(view, QStringLiteral("document.querySelectorAll('#notes .note')"
                                                    ".length === 3"))) &&
           step(QStringLiteral("typing a note and Enter adds it"),
                kit::type(view, QStringLiteral("#note-input"), noteText + QLatin1Char('\n')) &&
                    notes.wait(QStringLiteral("add")) &&
                    kit::waitUntil(view, QStringLiteral("document.querySelectorAll("
                                                        "'#notes .note').length === 4")) &&
                    holds([this] { return window.notes()->count() == 4; },
                          QStringLiteral("the notes module does not hold 4 notes"))) &&
           step(QStringLiteral("an empty note is refused with the module's error"),
                kit::click(view, QStringLiteral("#note-form button[type=submit]")) &&
                    kit::waitUntil(view, QStringLiteral("Array.from(document.querySelectorAll("
                                                        "'.toast.error')).some((t) => "
                                                        "t.textContent === "
                                                        "'A note needs some text')"))) &&
           step(QStringLiteral("pushes from the native timer arrive"),
                kit::waitUntil(view, QStringLiteral("Number(document.body.dataset.samples) >= 3")));
}

bool SelfTest::bytesSteps()
{
    WebEngineView *view = window.view();
    // The array stores each i * 7 modulo 256, so index 37 holds 259 - 256 = 3. The comma operator
    // makes the whole expression true as soon as digestFile has been called; the evaluation
    // therefore shows only that the work has begun, and the wait on bytes-result below is what
    // checks the answer.
    const QString dropped =
        QStringLiteral("digestFile(new File([new Uint8Array(%1).map((_, i) => i * 7)], %2)), true")
            .arg(droppedBytes)
            .arg(jsString(droppedName));
    // data[3] is the alpha of the pixel at (240, 200). An untouched canvas is transparent there,
    // with alpha 0, so 255 shows that something opaque was really drawn. The digest step gets a
    // longer wait than the default because it has 12 MiB to send and hash.
    return step(QStringLiteral("a picture that the host painted comes as its pixels over the byte "
                               "path and shows in the page"),
                kit::waitUntil(view, QStringLiteral("(c => c.width === 480 && c.dataset.painted "
                                                    "&& c.getContext('2d').getImageData(240, 200, "
                                                    "1, 1).data[3] === 255)(document."
                                                    "getElementById('bytes-picture'))"))) &&
           step(QStringLiteral("a dropped file's size and SHA-256 come back from the host, "
                               "with progress"),
                kit::evaluate(view, dropped).toBool() &&
                    kit::waitUntil(view,
                                   QStringLiteral("(r => r.dataset.matches === 'yes' && "
                                                  "r.dataset.progressSeen === 'yes')("
                                                  "document.getElementById('bytes-result'))"),
                                   30000));
}

bool SelfTest::taskSteps()
{
    WebEngineView *view = window.view();
    // Only the start of a JavaScript expression: each wait below appends its own test to it.
    const QString state = QStringLiteral("document.getElementById('task-state').textContent");
    // Waiting for a text that ends in " %" proves that the task is under way with progress before
    // Cancel is clicked. The trace check later needs both, a progress notice and a cancel, in the
    // same run of the task.
    return step(QStringLiteral("the long task runs on the host with progress"),
                kit::click(view, QStringLiteral("#task-start")) &&
                    kit::waitUntil(view, state + QStringLiteral(".endsWith(' %')"))) &&
           step(QStringLiteral("Cancel stops the long task"),
                kit::click(view, QStringLiteral("#task-cancel")) &&
                    kit::waitUntil(view, state + QStringLiteral(" === 'Cancelled'")));
}

bool SelfTest::inboxSteps()
{
    WebEngineView *view = window.view();
    // Looks the view up anew at each call, because there is no inbox before the first click; until
    // then the result is null.
    const auto inbox = [this] { return window.inbox() ? window.inbox()->view() : nullptr; };
    const QString host = jsString(QSysInfo::machineHostName());

    // The wait for a non-null view has to stand before the calls that hand inbox() to the kit; &&
    // keeps those from running without a window. Note 4 is the one typed in pageSteps(), hence the
    // search for its text. The last count comes after the refusal has shown in the page, so 4
    // means that the refused add changed nothing, not that it was still on its way.
    return step(QStringLiteral("the inbox window opens"),
                kit::click(view, QStringLiteral("#open-inbox")) &&
                    holds([inbox] { return inbox() != nullptr; },
                          QStringLiteral("no inbox window")) &&
                    kit::waitForBridge(inbox()) &&
                    kit::waitUntil(inbox(),
                                   QStringLiteral("document.body.dataset.ready === 'yes'"))) &&
           step(QStringLiteral("the inbox's module answers through the same shared module"),
                kit::waitUntil(inbox(), QStringLiteral("document.getElementById('inbox-host')"
                                                       ".textContent.includes(") +
                                            host + QLatin1Char(')'))) &&
           step(QStringLiteral("a shared note is broadcast to the inbox"),
                kit::click(view, noteSelector(4) + QStringLiteral(" .share")) &&
                    kit::waitUntil(inbox(), QStringLiteral("document.getElementById('messages')"
                                                           ".textContent.includes(") +
                                                jsString(noteText) + QLatin1Char(')')) &&
                    kit::waitUntil(view, QStringLiteral("document.getElementById('toasts')"
                                                        ".textContent.includes('Shared')"))) &&
           step(QStringLiteral("the inbox's rule refuses it a note of its own"),
                kit::click(inbox(), QStringLiteral("#inbox-try")) &&
                    kit::waitUntil(inbox(),
                                   QStringLiteral("document.getElementById('inbox-refusal')"
                                                  ".textContent === ") +
                                       jsString(QStringLiteral("Refused: ") + notAllowed)) &&
                    holds([this] { return window.notes()->count() == 4; },
                          QStringLiteral("the notes module does not hold 4 notes")));
}

bool SelfTest::menuSteps()
{
    WebEngineView *view = window.view();
    // The kit's click returns once the page's request for the menu has been handled.
    return step(QStringLiteral("a right-click opens the note's native menu"),
                kit::click(view, noteSelector(2), Qt::RightButton) &&
                    holds([] { return menuAction(QStringLiteral("Pin note")) != nullptr; },
                          QStringLiteral("no menu with \"Pin note\" is open"))) &&
           step(QStringLiteral("a menu choice runs and the page hears the menu close"),
                [] {
                    // Relies on the step before, which has just found this entry; if it had not,
                    // && would have skipped this lambda.
                    menuAction(QStringLiteral("Pin note"))->trigger();
                    // trigger() runs the action without closing the popup as a mouse click would,
                    // so the menu is closed here. The page drops its menu-open class only after
                    // that.
                    QApplication::activePopupWidget()->close();
                    // Lets the two calls stand as a link in the && chain, ahead of the waits for
                    // their effects.
                    return true;
                }() &&
                    kit::waitUntil(view, QStringLiteral("(n => n.classList.contains('pinned') "
                                                        "&& !n.classList.contains("
                                                        "'menu-open'))(document.querySelector(") +
                                             jsString(noteSelector(2)) + QStringLiteral("))")) &&
                    holds([this] { return window.notes()->isPinned(2); },
                          QStringLiteral("the notes module has not pinned note 2")));
}

bool SelfTest::windowSteps()
{
    WebEngineView *view = window.view();
    const QString title = QStringLiteral(".titlebar .title");
    kit::RequestSpy windowModule(view->getWebEventDispatch(), QStringLiteral("window"));
    // Looks at the latest event only, since an earlier drag-enter says nothing about the current
    // state. The test for an empty list comes first because last() needs at least one element.
    const auto lastDragEvent = [&windowModule](const QString &event) {
        return !windowModule.events().isEmpty() && windowModule.events().last() == event;
    };
    // Checks both sides, the native window's state and the class that the page sets for it, so a
    // window that maximizes without the page hearing of it fails as well.
    const auto maximized = [this, view](bool on) {
        return holds([this, on] { return window.isMaximized() == on; },
                     on ? QStringLiteral("the window is not maximized")
                        : QStringLiteral("the window is still maximized")) &&
               kit::waitUntil(view, QStringLiteral("document.body.classList.contains("
                                                   "'maximized') === ") +
                                        (on ? QStringLiteral("true") : QStringLiteral("false")));
    };
    // Taken before the first drag and used for both checks: the first expects start + (90, 60),
    // the second start + (0, 0). Each maximize further down is followed by a restore, which leaves
    // a normal window for the groups that follow.
    const QPoint start = window.pos();

    // The kit's hover returns once the page's drag-region request has been handled.
    return step(QStringLiteral("the pointer over the title bar switches dragging on"),
                kit::hover(view, title) &&
                    holds([&] { return lastDragEvent(QStringLiteral("drag-enter")); },
                          QStringLiteral("the window module had no drag-enter"))) &&
           step(QStringLiteral("dragging the title bar moves the window"),
                kit::drag(view, title, dragDistance) && windowMovedBy(start, dragDistance)) &&
           step(QStringLiteral("dragging it back moves the window back"),
                kit::drag(view, title, -dragDistance) && windowMovedBy(start, QPoint())) &&
           step(QStringLiteral("the pointer over a title-bar button switches dragging off"),
                kit::hover(view, QStringLiteral("#maximize")) &&
                    holds([&] { return lastDragEvent(QStringLiteral("drag-leave")); },
                          QStringLiteral("the window module had no drag-leave"))) &&
           step(QStringLiteral("a hover and at once a double-click on the title bar maximize"),
                kit::hover(view, title) && kit::doubleClick(view, title) && maximized(true)) &&
           step(QStringLiteral("a double-click on the title bar restores"),
                kit::doubleClick(view, title) && maximized(false)) &&
           step(QStringLiteral("the maximize button maximizes"),
                kit::click(view, QStringLiteral("#maximize")) && maximized(true)) &&
           step(QStringLiteral("the maximize button restores"),
                kit::click(view, QStringLiteral("#maximize")) && maximized(false));
}

bool SelfTest::layoutSteps()
{
    // Read before the first resize, so that the last step can bring the window back from 800 x 600
    // to it.
    const QSize size = window.size();
    const auto sizeName = [](const QSize &s) {
        return QStringLiteral("%1 x %2").arg(s.width()).arg(s.height());
    };
    // The nested requestAnimationFrame calls let one full frame pass between the last change and
    // the picture: the inner callback runs only in the frame after the outer one. Because holds()
    // polls its condition, saving is tried again until it succeeds or the time is up.
    return step(QStringLiteral("every card fits at ") + sizeName(size), cardsFitAt(size)) &&
           step(QStringLiteral("every card fits at ") + sizeName(smallWindow),
                cardsFitAt(smallWindow)) &&
           // Back at its size, once the toasts of the earlier steps have gone, for a tidy picture.
           step(
               QStringLiteral("the screenshot is saved"),
               cardsFitAt(size) &&
                   kit::waitUntil(window.view(),
                                  QStringLiteral("document.querySelector('.toast') === null")) &&
                   kit::evaluate(window.view(),
                                 QStringLiteral("new Promise((drawn) => requestAnimationFrame("
                                                "() => requestAnimationFrame(() => drawn(true))))"))
                       .toBool() &&
                   holds([this] { return saveScreenshot(); },
                         QStringLiteral("no screenshot at ") + screenshotPath));
}

bool SelfTest::closingSteps()
{
    WebEngineView *view = window.view();
    // The window is brought back from the host's side, as a minimized one shows no button to
    // click. The close button comes last because nothing on the page can be clicked once the
    // window is hidden.
    return step(QStringLiteral("the minimize button minimizes"),
                kit::click(view, QStringLiteral("#minimize")) &&
                    holds([this] { return window.isMinimized(); },
                          QStringLiteral("the window is not minimized"))) &&
           step(QStringLiteral("the window comes back"),
                [this] {
                    window.showNormal();
                    return true;
                }() &&
                    holds([this] { return !window.isMinimized(); },
                          QStringLiteral("the window is still minimized"))) &&
           step(QStringLiteral("the close button closes the window"),
                kit::click(view, QStringLiteral("#close")) &&
                    holds([this] { return !window.isVisible(); },
                          QStringLiteral("the window is still visible")));
}

// The trace of the steps, once it has ended: each kind of event with its names and sizes, and
// none of the payloads.
bool SelfTest::traceSteps()
{
    // The file must be complete before the next line, where the constructor of TraceCheck reads it
    // in whole.
    Trace::stop();
    const TraceCheck trace(tracePath);
    // the refused request's text, as the client writes it, but for its id of 1 to 16 digits
    const int refusedBytes =
        QStringLiteral(R"({"module":"notes","event":"add","data":{"text":"%1"},"id":})")
            .arg(inboxNoteText)
            .toUtf8()
            .size();
    // The refused text is 57 bytes of JSON around the 20 of the note, so refusedBytes is 77, and
    // an id of 1 to 16 digits gives the range 78 to 93. The client's first text has 17 bytes. The
    // statistics go to 1 page, while the shared note reaches 2, the main window's and the inbox's.
    // The fetched picture counts 480 * 270 * 4 = 518400 bytes.
    return step(QStringLiteral("the trace is valid Trace Event JSON"), traced(trace.isValid())) &&
           step(QStringLiteral("the trace has the requests, context menus included"),
                traced(trace.hasRequests(
                    {QStringLiteral("system.info"), QStringLiteral("inbox.info"),
                     QStringLiteral("notes.list"), QStringLiteral("notes.add"),
                     QStringLiteral("notes.share"), QStringLiteral("notes.context-menu"),
                     QStringLiteral("window.drag-enter"), QStringLiteral("bytes.picture"),
                     QStringLiteral("bytes.digest"), QStringLiteral("tasks.scan")})) &&
                    // the client's first text, the same in every page
                    traced(trace.hasRequestOf(QStringLiteral("(no module)"),
                                              QByteArrayLiteral(R"({"accept":"text"})").size()))) &&
           step(QStringLiteral("the trace has the later answers with their progress and cancel"),
                traced(trace.hasLaterAnswer(QStringLiteral("bytes.digest"), false)) &&
                    traced(trace.hasLaterAnswer(QStringLiteral("tasks.scan"), true))) &&
           step(QStringLiteral("the trace has the pushes and broadcasts with their pages"),
                traced(trace.hasPush(QStringLiteral("push"), QStringLiteral("system.stats"), 1)) &&
                    traced(trace.hasPush(QStringLiteral("broadcast"),
                                         QStringLiteral("notes.note-shared"), 2))) &&
           step(QStringLiteral("the trace has the byte path's upload and fetch with their sizes"),
                traced(trace.hasTransfer(QStringLiteral("upload"), droppedBytes)) &&
                    traced(trace.hasTransfer(QStringLiteral("fetch"), pictureBytes))) &&
           step(QStringLiteral("the trace has the inbox's refusal with its reason"),
                traced(trace.hasRefusal(notAllowed, QStringLiteral("notes.add"), refusedBytes + 1,
                                        refusedBytes + 16))) &&
           step(QStringLiteral("the trace holds no payload"),
                traced(trace.hasNone({noteText, droppedName, inboxNoteText})));
}

// Called when the step is already over. While a step is still waiting, the last line on the
// console is therefore the step before it.
bool SelfTest::step(const QString &name, bool passed)
{
    if (passed) {
        ++passedSteps;
        std::printf("  ok    %s\n", qPrintable(name));
    } else {
        // A menu left open by the failed step would otherwise stay on the screen and cover part of
        // the picture that start() takes next.
        if (QWidget *menu = QApplication::activePopupWidget())
            menu->close();
        // A reason kept by the checks in this class wins; without one, the failure came from a
        // call of the kit, which remembers its own.
        const QString why = failure.isEmpty() ? kit::lastFailure() : failure;
        std::fprintf(stderr, "self-test FAILED at step: %s\n  %s\n", qPrintable(name),
                     qPrintable(why));
    }
    std::fflush(stdout);
    // A reason left here would hide the kit's message if a later step failed.
    failure.clear();
    return passed;
}

bool SelfTest::holds(const std::function<bool()> &condition, const QString &what)
{
    // Tests the condition again and again while events are processed, so it must bear being called
    // many times. It returns as soon as the condition is true, without using up the timeout.
    if (QTest::qWaitFor(condition, kit::defaultTimeoutMs))
        return true;
    failure = what;
    return false;
}

bool SelfTest::traced(const QString &missing)
{
    // Stored even when empty, so a check that passes leaves no reason behind.
    failure = missing;
    return missing.isEmpty();
}

bool SelfTest::windowMovedBy(const QPoint &from, const QPoint &by)
{
    // Waits because the window system may apply a move only after the mouse events have been
    // handled. From (100, 100), a drag by (90, 60) must end exactly at (190, 160).
    return holds([&] { return window.pos() == from + by; },
                 QStringLiteral("the window is at (%1, %2), not (%3, %4)")
                     .arg(window.pos().x())
                     .arg(window.pos().y())
                     .arg((from + by).x())
                     .arg((from + by).y()));
}

// Every card of the page, also one added later, holds its content without overflowing its
// edges at the window size \a size.
bool SelfTest::cardsFitAt(const QSize &size)
{
    WebEngineView *view = window.view();
    window.resize(size);
    // A resize is a request: the window system may apply it later, and a minimum size can prevent
    // it.
    if (!holds([this, size] { return window.size() == size; },
               QStringLiteral("the window did not take the size")))
        return false;
    // Delivers the pending layout requests now, so that the view inside the window has its new
    // size before its width and height are read below.
    QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    // The page learns of its new size later than the widget does. Measuring before the two agree
    // would judge the cards by the old layout.
    if (!kit::waitUntil(view, QStringLiteral("innerWidth === %1 && innerHeight === %2")
                                  .arg(view->width())
                                  .arg(view->height())))
        return false;
    // Measures in an animation frame, when the page can lay out at the new size. A card with a
    // clientHeight of 300 and a scrollHeight of 320 has 20 pixels too many and is listed by its h2
    // heading, or by its own text if it has none.
    const QStringList overflowing =
        kit::evaluate(
            view, QStringLiteral("new Promise((laidOut) => requestAnimationFrame(() => laidOut("
                                 "    Array.from(document.querySelectorAll('.card'))"
                                 "        .filter((card) => card.scrollHeight > card.clientHeight"
                                 "                          || card.scrollWidth > card.clientWidth)"
                                 "        .map((card) => (card.querySelector('h2') || card)"
                                 "                           .textContent.trim()))))"))
            .toStringList();
    if (overflowing.isEmpty())
        return true;
    failure = QStringLiteral("the content of these cards overflows them: ") +
              overflowing.join(QStringLiteral(", "));
    return false;
}

bool SelfTest::saveScreenshot() const
{
    // The screen's own pixels, so that the page's drawing is in the picture as shown.
    QRect area = window.frameGeometry();
    // The picture grows to the rectangle around both windows when the inbox is open.
    if (window.inbox() && window.inbox()->isVisible())
        area |= window.inbox()->frameGeometry();
    QScreen *screen = window.screen();
    // Adds a margin of 24 pixels and cuts off what lies beyond the screen: on a screen that starts
    // at 0, a left edge at 10 would become -14 and is cut to 0.
    area = area.adjusted(-24, -24, 24, 24) & screen->geometry();
    const QPixmap shot = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    // save() does not create missing folders. If this fails, save() fails too, and that result is
    // returned.
    QDir().mkpath(QFileInfo(screenshotPath).absolutePath());
    return !shot.isNull() && shot.save(screenshotPath, "PNG");
}
