#pragma once

#include "korvel_test_export.h"

#include <QImage>
#include <QJsonArray>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QTest>
#include <QVariant>

#include <functional>
#include <memory>

class QWebEngineView;
class QWidget;
class WebEventDispatch;

/// The test kit for Korvel applications (target Korvel::Test), on QtTest: it waits until a
/// view's bridge is connected, evaluates scripts in its page, finds the page's elements and
/// drives them with real Qt mouse and key events on the view's render child, waits until a
/// module has had an event, and takes screenshots of the host window.
///
/// A function that waits runs the event loop meanwhile, in a loop of its own that never sleeps,
/// so that a busy page is served at full speed; never call one while a module handles a request. A
/// function that fails returns false, or an empty value, and leaves in lastFailure() what it waited
/// for and what it saw; KORVEL_VERIFY turns that into the failure of a test function. Selectors
/// find the elements of the page's top document, not those in its frames. Everything runs on the
/// GUI thread.
namespace KorvelTest {

/// How long a function waits unless told otherwise: 10 s. The functions that drive an element
/// wait this long for the element, and as long again for the page to have had their events. A
/// look at the page under way when the time is up is waited for, up to 5 s, and still counts.
constexpr int defaultTimeoutMs = 10000;

/// Returns what the last call of the kit that failed waited for and saw, naming its selector or
/// script; empty before the first failure.
KORVEL_TEST_EXPORT QString lastFailure();

/// Returns the web engine's widget that draws \a view's page and receives the input over it,
/// its focusProxy(); null before the engine has made it. The engine makes a new one on some
/// navigations and after a renderer crash, so ask again rather than keep it.
KORVEL_TEST_EXPORT QWidget *renderChild(const QWebEngineView *view);

/// Waits until \a view has loaded its page and the page's Korvel client (korvel.js, once the
/// page has called Korvel.connect) has had a reply from the view's bridge. Fails for a document
/// that the view does not trust.
KORVEL_TEST_EXPORT bool waitForBridge(QWebEngineView *view, int timeoutMs = 30000);

/// Evaluates the JavaScript \a expression in the page's main world and returns its value, for a
/// promise the value it resolves with, converted as QWebEnginePage::runJavaScript converts it.
/// Returns an invalid QVariant, with lastFailure() saying why, when the expression does not
/// parse, throws, rejects or has not settled within \a timeoutMs; undefined also comes back as
/// an invalid QVariant, but without a failure.
KORVEL_TEST_EXPORT QVariant evaluate(QWebEngineView *view, const QString &expression,
                                     int timeoutMs = defaultTimeoutMs);

/// Runs the event loop until \a done returns true, looking every millisecond, or until \a timeoutMs
/// have passed, and returns whether it holds: the wait of the kit's own functions, for a test's
/// own conditions (a module's state, a signal's count) in place of QTRY_VERIFY, which sleeps.
KORVEL_TEST_EXPORT bool waitFor(const std::function<bool()> &done,
                                int timeoutMs = defaultTimeoutMs);

/// Waits until \a expression, evaluated again and again, is truthy (a promise by its result).
KORVEL_TEST_EXPORT bool waitUntil(QWebEngineView *view, const QString &expression,
                                  int timeoutMs = defaultTimeoutMs);

/// Waits until an element of the page's document matches the CSS \a selector.
KORVEL_TEST_EXPORT bool waitForSelector(QWebEngineView *view, const QString &selector,
                                        int timeoutMs = defaultTimeoutMs);

/// Returns the rectangle on the screen, in global device-independent pixels, of the first
/// element that matches \a selector, once one matches and has a size; it is scrolled into view
/// first when it lies outside the window or outside a box of the page that scrolls. A null QRect
/// when none did within \a timeoutMs.
KORVEL_TEST_EXPORT QRect elementRect(QWebEngineView *view, const QString &selector,
                                     int timeoutMs = defaultTimeoutMs);

/// Moves the mouse to the centre of the element that \a selector finds, as elementRect finds
/// it, once the element is enabled and the point hits it rather than something above it. Then
/// waits until the page has had the move and the view's bridge has handled every request that
/// the page sent until then, such as a drag region's "drag-enter", which switches the window's
/// drag-move on: a press or double-click right after it finds the window ready.
KORVEL_TEST_EXPORT bool hover(QWebEngineView *view, const QString &selector,
                              int timeoutMs = defaultTimeoutMs);

/// Hovers the element and clicks it with \a button, waiting as hover does. Two clicks in a row
/// are two clicks for the page: a click near the kit's last press waits until the double-click
/// interval since then has passed.
KORVEL_TEST_EXPORT bool click(QWebEngineView *view, const QString &selector,
                              Qt::MouseButton button = Qt::LeftButton,
                              int timeoutMs = defaultTimeoutMs);

/// Hovers the element and double-clicks it with the left button, waiting as hover does.
KORVEL_TEST_EXPORT bool doubleClick(QWebEngineView *view, const QString &selector,
                                    int timeoutMs = defaultTimeoutMs);

/// Hovers the element, presses the left button there, moves the mouse by \a by in a few steps
/// and releases it, waiting as hover does. The steps go to global positions, so that a window
/// that moves with the drag stays under the mouse as it would under a real one.
KORVEL_TEST_EXPORT bool drag(QWebEngineView *view, const QString &selector, const QPoint &by,
                             int timeoutMs = defaultTimeoutMs);

/// Clicks the element, which must then have the focus, and types \a text into it: one key press
/// and release per character, "\n" as the Return key. Waits until the page has had every key.
KORVEL_TEST_EXPORT bool type(QWebEngineView *view, const QString &selector, const QString &text,
                             int timeoutMs = defaultTimeoutMs);

/// Returns the pixels of \a view's host window, frame and all, as the screen shows them; a null
/// image, with lastFailure() saying why, where the platform cannot read the screen (Wayland,
/// offscreen).
KORVEL_TEST_EXPORT QImage screenshot(const QWebEngineView *view);

/// Returns the events of the trace in \a path (Trace::start, KORVEL_TRACE), oldest first, each a
/// Trace Event Format object; also of a trace that is still written or whose process died, which
/// has no closing bracket. An empty array, with lastFailure() saying why, when the file cannot be
/// read or is no such trace.
KORVEL_TEST_EXPORT QJsonArray traceEvents(const QString &path);

/// A mouse whose events go to one widget as the window system would send them: positions are
/// global, each event's local position is where its global position lies in the widget at that
/// moment, buttons stay held from their press to their release, and each event has the time of
/// its sending, by which the web engine tells a double-click from two clicks. It sends the
/// events at once and waits for nothing; the element functions above use one on the render
/// child.
class KORVEL_TEST_EXPORT Pointer
{
public:
    /// A mouse over \a receiver, at its top-left corner with no button held.
    explicit Pointer(QWidget *receiver);

    /// A mouse over \a receiver at the global position \a at with no button held; nothing is
    /// sent until it moves or presses.
    Pointer(QWidget *receiver, const QPoint &at);

    /// Moves to the global position \a to, with the buttons held now.
    void moveTo(const QPoint &to);

    /// Presses \a button where the mouse is.
    void press(Qt::MouseButton button = Qt::LeftButton);

    /// Releases \a button where the mouse is; the other held buttons stay held.
    void release(Qt::MouseButton button = Qt::LeftButton);

    /// Presses and releases \a button where the mouse is.
    void click(Qt::MouseButton button = Qt::LeftButton);

    /// The events of a double-click in the order in which Qt delivers them: press, release,
    /// double-click, release.
    void doubleClick(Qt::MouseButton button = Qt::LeftButton);

    /// Presses the left button, moves to \a to in \a steps equal steps and releases it there.
    void dragTo(const QPoint &to, int steps = 1);

    /// Returns where the mouse is, in global coordinates.
    QPoint position() const { return at; }

private:
    void send(QEvent::Type type, Qt::MouseButton button);

    QPointer<QWidget> receiver;
    QPoint at;
    Qt::MouseButtons held;
};

/// Records the events that a dispatcher hands to one of its modules, from its construction on,
/// before the module handles each: the way to wait until a module has had a request.
class KORVEL_TEST_EXPORT RequestSpy
{
public:
    /// Records what \a dispatch hands to its module \a module, whichever module is registered
    /// under that name.
    RequestSpy(WebEventDispatch *dispatch, const QString &module);
    ~RequestSpy();

    RequestSpy(const RequestSpy &) = delete;
    RequestSpy &operator=(const RequestSpy &) = delete;

    /// Waits until the module has been handed \a event more often than earlier calls of wait
    /// for it returned true: each request counts for one wait, also one that came before.
    bool wait(const QString &event, int timeoutMs = defaultTimeoutMs);

    /// Returns the events handed to the module so far, in order.
    QStringList events() const { return seen; }

private:
    const QString module;
    const QPointer<WebEventDispatch> dispatch;
    QStringList seen;
    // the requests of each event that a wait has taken
    QStringList taken;
    int ticket;
};

namespace detail {
struct ArmedAnswer;
} // namespace detail

/// The answer that the kit holds ready for the next file dialog or message box that opens, as
/// acceptFileDialog, answerMessageBox and rejectDialog return it; copies share one answer.
class KORVEL_TEST_EXPORT DialogAnswer
{
public:
    /// Waits until the answer has been given to a dialog, and returns whether the dialog took it.
    /// Fails, with lastFailure() saying what was open, when no dialog opened within
    /// \a timeoutMs (the answer is then no longer held ready) or the dialog could not take it.
    bool wait(int timeoutMs = 5000) const;

    /// The handle of \a answer, which the functions below make and hold ready.
    explicit DialogAnswer(std::shared_ptr<detail::ArmedAnswer> answer);

private:
    std::shared_ptr<detail::ArmedAnswer> answer;
};

/// Holds ready, for the next file or folder dialog that opens (DialogModule's, or the web
/// engine's own chooser of an <input type=file>), its acceptance with \a paths: existing
/// absolute paths, of one folder, a single one for a folder or a single file. A folder is
/// answered as the folder itself. Call it before the step that opens the dialog; it answers from
/// inside a dialog's own event loop too, so that a click that opens one returns. Answers hold
/// ready are given in the order they were made, one per dialog; a dialog that cannot take its
/// answer (another kind, another number of files) is rejected.
KORVEL_TEST_EXPORT DialogAnswer acceptFileDialog(const QStringList &paths);

/// Holds ready, for the next message box that opens, a click on its button whose label, without
/// its mnemonic, is \a button; as acceptFileDialog does.
KORVEL_TEST_EXPORT DialogAnswer answerMessageBox(const QString &button);

/// Holds ready the rejection of the next file dialog or message box that opens, as its Cancel
/// or Escape would; as acceptFileDialog does.
KORVEL_TEST_EXPORT DialogAnswer rejectDialog();

} // namespace KorvelTest

/// Verifies a step of the kit inside a test function, as QVERIFY does, and fails with what the
/// step saw: KORVEL_VERIFY(KorvelTest::click(view, "#save")).
#define KORVEL_VERIFY(step)                                                                        \
    do {                                                                                           \
        const bool korvelStepPassed = static_cast<bool>(step);                                     \
        if (!QTest::qVerify(korvelStepPassed, #step,                                               \
                            korvelStepPassed ? "" : qPrintable(KorvelTest::lastFailure()),         \
                            __FILE__, __LINE__))                                                   \
            return;                                                                                \
    } while (false)
