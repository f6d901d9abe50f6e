#include "KorvelTest.h"

#include "pagescripts.h"
#include "waiting.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QKeyEvent>
#include <QPixmap>
#include <QScreen>
#include <QStyleHints>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>

using korvel::testkit::fail;
using korvel::testkit::pause;

namespace KorvelTest {

namespace {

namespace scripts = korvel::testkit;

constexpr quint32 mainWorld = QWebEngineScript::MainWorld;
// The kit's own world: the page's scripts cannot reach what the kit keeps there.
constexpr quint32 kitWorld = QWebEngineScript::ApplicationWorld;
// Between two looks at a page that is not there yet.
constexpr int pollIntervalMs = 10;
// The longest that a live page takes to answer one look.
constexpr int answerTimeoutMs = 5000;
constexpr int dragSteps = 6;

// What is left of \a deadline, at least a millisecond for one more look.
int remaining(const QDeadlineTimer &deadline)
{
    return int(qMax<qint64>(deadline.remainingTime(), 1));
}

// Runs \a script in \a view's page and returns its result; nothing when none came within
// \a timeoutMs, or within answerTimeoutMs when that is longer, or the view has gone. A look at
// the page that a loaded machine answers late still counts, also for a short time limit.
std::optional<QVariant> run(QWebEngineView *view, const QString &script, quint32 world,
                            int timeoutMs)
{
    if (!view)
        return std::nullopt;
    const QPointer<QWebEngineView> alive(view);
    QEventLoop loop;
    const QPointer<QEventLoop> waiting(&loop);
    // Shared with the callback, which may still come after a time-out.
    auto result = std::make_shared<std::optional<QVariant>>();
    view->page()->runJavaScript(script, world, [result, waiting](const QVariant &value) {
        *result = value;
        if (waiting)
            waiting->quit();
    });
    if (!result->has_value()) {
        QTimer::singleShot(qMax(timeoutMs, answerTimeoutMs), &loop, &QEventLoop::quit);
        QObject::connect(view, &QObject::destroyed, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return alive ? *result : std::nullopt;
}

// What one evaluation came to: its value, or why there is none.
struct Outcome
{
    bool settled = false;
    QVariant value;
    // the value's text, for a truthiness test
    QString seen;
    // set when the expression failed
    QString error;
};

Outcome failed(const QString &why)
{
    return Outcome{false, {}, {}, why};
}

Outcome evaluateOnce(QWebEngineView *view, const QString &expression, bool truthy, int timeoutMs)
{
    static int lastId = 0;
    const int id = ++lastId;
    const QDeadlineTimer deadline(timeoutMs);
    const QString noAnswer = QStringLiteral("the page did not answer");
    std::optional<QVariant> answer =
        run(view, scripts::evaluation(id, expression, truthy), mainWorld, timeoutMs);
    if (!answer)
        return failed(noAnswer);
    if (!answer->isValid())
        return failed(QStringLiteral("it does not parse as a JavaScript expression"));
    bool pending = answer->toMap().contains(QStringLiteral("pending"));
    while (pending) {
        if (deadline.hasExpired())
            return failed(QStringLiteral("its promise had not settled after %1 ms").arg(timeoutMs));
        pause(pollIntervalMs);
        answer = run(view, scripts::evaluationResult(id), mainWorld, remaining(deadline));
        if (!answer)
            return failed(noAnswer);
        if (*answer == QStringLiteral("gone"))
            return failed(QStringLiteral("its document went before its promise settled"));
        pending = *answer == QStringLiteral("pending");
    }
    const QVariantMap result = answer->toMap();
    if (result.contains(QStringLiteral("error")))
        return failed(result.value(QStringLiteral("error")).toString());
    return Outcome{true,
                   result.value(QStringLiteral("value")),
                   result.value(QStringLiteral("seen")).toString(),
                   {}};
}

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// Where an element is, once a probe found it usable.
struct Target
{
    QRect rect;
    QPoint centre;
    QVariantMap probe;
};

// Why the last probe of \a selector did not give a usable element.
QString unusable(const QVariantMap &probe, bool forPointer, int timeoutMs)
{
    const QString element = probe.value(QStringLiteral("element")).toString();
    if (probe.isEmpty())
        return QStringLiteral("the page did not answer");
    if (element.isEmpty())
        return QStringLiteral("no element matches it in %1 (%2 elements) after %3 ms")
            .arg(probe.value(QStringLiteral("url")).toString(),
                 QString::number(probe.value(QStringLiteral("elements")).toInt()),
                 QString::number(timeoutMs));
    if (probe.contains(QStringLiteral("hidden")))
        return QStringLiteral("it matches %1, which has no size (%2)")
            .arg(element, probe.value(QStringLiteral("hidden")).toString());
    if (forPointer && probe.value(QStringLiteral("disabled")).toBool())
        return QStringLiteral("it matches %1, which is disabled").arg(element);
    return QStringLiteral("it matches %1, but %2 lies over its centre")
        .arg(element, probe.value(QStringLiteral("covered")).toString());
}

bool usable(const QVariantMap &probe, bool forPointer)
{
    if (!probe.contains(QStringLiteral("rect")))
        return false;
    return !forPointer || (!probe.value(QStringLiteral("disabled")).toBool() &&
                           !probe.contains(QStringLiteral("covered")));
}

// Looks at the element that \a selector finds again and again, until \a done says that what
// it saw will do, the selector turns out invalid or \a timeoutMs have passed; returns the last
// look.
QVariantMap probeUntil(QWebEngineView *view, const QString &selector, int timeoutMs,
                       const std::function<bool(const QVariantMap &)> &done)
{
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const std::optional<QVariant> answer =
            run(view, scripts::elementProbe(selector), kitWorld, remaining(deadline));
        const QVariantMap probe = answer ? answer->toMap() : QVariantMap();
        if (done(probe) || probe.contains(QStringLiteral("invalid")) || deadline.hasExpired())
            return probe;
        pause(pollIntervalMs);
    }
}

QString invalidSelector(const QVariantMap &probe)
{
    return QStringLiteral("not a valid selector (%1)")
        .arg(probe.value(QStringLiteral("invalid")).toString());
}

// Waits until \a selector finds an element with a size (for the pointer: enabled and not
// covered at its centre) and tells where it is on the screen.
bool locate(QWebEngineView *view, const QString &what, const QString &selector, bool forPointer,
            int timeoutMs, Target *target)
{
    const QString prefix = what + QLatin1Char(' ') + quoted(selector) + QStringLiteral(": ");
    const QVariantMap probe =
        probeUntil(view, selector, timeoutMs,
                   [forPointer](const QVariantMap &seen) { return usable(seen, forPointer); });
    if (probe.contains(QStringLiteral("invalid")))
        return fail(prefix + invalidSelector(probe));
    if (!usable(probe, forPointer))
        return fail(prefix + unusable(probe, forPointer, timeoutMs));
    QWidget *child = renderChild(view);
    if (!child)
        return fail(prefix + QStringLiteral("the view has no render child"));
    const QVariantList css = probe.value(QStringLiteral("rect")).toList();
    const qreal zoom = view->zoomFactor();
    const QRectF local(css.value(0).toDouble() * zoom, css.value(1).toDouble() * zoom,
                       css.value(2).toDouble() * zoom, css.value(3).toDouble() * zoom);
    const QPoint origin = child->mapToGlobal(QPoint());
    target->rect = local.translated(origin).toAlignedRect();
    target->centre = origin + local.center().toPoint();
    target->probe = probe;
    return true;
}

// What a page must have had once the events of one action have reached it.
struct Expected
{
    int downs;
    int ups;
    int keyups;
    // where the last mouse event was, in CSS pixels
    QPointF at;
};

Expected expectedAfter(const QWebEngineView *view, const Target &target, int downs, int ups,
                       int keyups, const QPoint &pointerAt)
{
    const QVariantMap input = target.probe.value(QStringLiteral("input")).toMap();
    const QWidget *child = renderChild(view);
    const QPointF local = child ? QPointF(child->mapFromGlobal(pointerAt)) : QPointF();
    return Expected{input.value(QStringLiteral("downs")).toInt() + downs,
                    input.value(QStringLiteral("ups")).toInt() + ups,
                    input.value(QStringLiteral("keyups")).toInt() + keyups,
                    local / view->zoomFactor()};
}

bool hasHad(const QVariant &answer, const Expected &expected)
{
    // A document that has not had a probe is a new one: the action took the view elsewhere.
    if (answer.isNull())
        return true;
    const QVariantMap input = answer.toMap();
    const auto near = [](const QVariant &value, qreal expected) {
        return !value.isNull() && std::abs(value.toDouble() - expected) <= 1;
    };
    return input.value(QStringLiteral("downs")).toInt() >= expected.downs &&
           input.value(QStringLiteral("ups")).toInt() >= expected.ups &&
           input.value(QStringLiteral("keyups")).toInt() >= expected.keyups &&
           near(input.value(QStringLiteral("x")), expected.at.x()) &&
           near(input.value(QStringLiteral("y")), expected.at.y());
}

// Waits until the page has had the events of an action and the bridge has handled what the page
// sent meanwhile.
bool settle(QWebEngineView *view, const QString &what, const QString &selector, int timeoutMs,
            const Expected &expected)
{
    const QPointer<QWebEngineView> alive(view);
    const QString prefix = what + QLatin1Char(' ') + quoted(selector) + QStringLiteral(": ");
    QDeadlineTimer deadline(timeoutMs);
    QVariant seen;
    for (;;) {
        // The action may have closed the window and deleted the view: nothing is left to wait for.
        if (!alive)
            return true;
        const std::optional<QVariant> answer =
            run(view, scripts::inputProbe(), kitWorld, remaining(deadline));
        if (answer && hasHad(*answer, expected))
            break;
        seen = answer.value_or(QVariant());
        if (deadline.hasExpired())
            return fail(prefix +
                        QStringLiteral("the page had not had the events after %1 ms "
                                       "(it counted %2; expected %3 presses, %4 "
                                       "releases, %5 key releases, the mouse at %6, %7)")
                            .arg(QString::number(timeoutMs),
                                 QString::fromUtf8(QJsonDocument::fromVariant(seen).toJson(
                                     QJsonDocument::Compact)),
                                 QString::number(expected.downs), QString::number(expected.ups),
                                 QString::number(expected.keyups), QString::number(expected.at.x()),
                                 QString::number(expected.at.y())));
        pause(pollIntervalMs);
    }
    const Outcome roundTrip =
        evaluateOnce(view, scripts::bridgeRoundTrip(), false, remaining(deadline));
    if (!alive || roundTrip.settled)
        return true;
    return fail(prefix + QStringLiteral("the bridge did not answer after the events: ") +
                roundTrip.error);
}

// The key that a character is typed with; its text goes with the event.
Qt::Key keyFor(QChar character)
{
    if (character == QLatin1Char('\n'))
        return Qt::Key_Return;
    if (character.unicode() < 0x80 && character.isPrint())
        return QTest::asciiToKey(char(character.unicode()));
    return Qt::Key_unknown;
}

void sendKey(QWidget *receiver, QEvent::Type type, QChar character)
{
    const QString text = character == QLatin1Char('\n') ? QStringLiteral("\r") : QString(character);
    QKeyEvent event(type, keyFor(character), Qt::NoModifier, text);
    QApplication::sendEvent(receiver, &event);
}

// Where and when the kit's last press was.
struct Press
{
    qint64 time = -1;
    QPoint at;
    Qt::MouseButton button = Qt::NoButton;
    QPointer<QWidget> receiver;
};
Press lastPress;
QElapsedTimer pressClock;

// The web engine counts a press on its widget as the second of a double-click when it comes
// within the double-click interval near the last one, as it would for a real mouse: a new
// press there waits that interval out.
void waitOutDoubleClick(const QWidget *receiver, const QPoint &at, Qt::MouseButton button)
{
    const QStyleHints *hints = QGuiApplication::styleHints();
    const bool near = (at - lastPress.at).manhattanLength() <= hints->startDragDistance();
    if (!pressClock.isValid() || lastPress.receiver != receiver || button != lastPress.button ||
        !near)
        return;
    const qint64 left =
        lastPress.time + hints->mouseDoubleClickInterval() + 1 - pressClock.elapsed();
    if (left > 0)
        pause(int(left));
}

// Lets \a act press \a button where \a pointer is, once a double-click there is out of the way.
void pressWith(Pointer &pointer, QWidget *receiver, Qt::MouseButton button,
               const std::function<void(Pointer &)> &act)
{
    const QPoint at = pointer.position();
    waitOutDoubleClick(receiver, at, button);
    act(pointer);
    if (!pressClock.isValid())
        pressClock.start();
    lastPress = Press{pressClock.elapsed(), at, button, receiver};
}

// Moves the mouse to the centre of the element and waits as settle does; then, unless
// \a presses is 0, finds the element again, lets \a act press \a button there and waits
// until the page has had \a presses presses and releases more.
bool pointAt(QWebEngineView *view, const QString &what, const QString &selector, int timeoutMs,
             int presses, Qt::MouseButton button, const std::function<void(Pointer &)> &act)
{
    for (const int step : {0, presses}) {
        Target target;
        if (!locate(view, what, selector, true, timeoutMs, &target))
            return false;
        QWidget *child = renderChild(view);
        Pointer pointer(child);
        pointer.moveTo(target.centre);
        if (step > 0)
            pressWith(pointer, child, button, act);
        if (!settle(view, what, selector, timeoutMs,
                    expectedAfter(view, target, step, step, 0, pointer.position())))
            return false;
        if (presses == 0)
            return true;
    }
    return true;
}

} // namespace

QString lastFailure()
{
    return korvel::testkit::lastFailure();
}

QWidget *renderChild(const QWebEngineView *view)
{
    // The engine's own widget, never the view's parent or a widget of the host.
    QWidget *child = view ? view->focusProxy() : nullptr;
    return child && child->parentWidget() == view ? child : nullptr;
}

bool waitForBridge(QWebEngineView *view, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    QString state;
    for (;;) {
        const Outcome probe =
            evaluateOnce(view, scripts::bridgeProbe(), false, remaining(deadline));
        state = probe.settled ? probe.value.toString() : probe.error;
        if (state == QLatin1String("connected"))
            return true;
        if (state == QLatin1String("page origin is not trusted"))
            break;
        if (deadline.hasExpired())
            break;
        pause(pollIntervalMs);
    }
    const QString url = view ? view->url().toString() : QStringLiteral("a view that has gone");
    return fail(QStringLiteral("waitForBridge: %1 at %2 after %3 ms")
                    .arg(state, url, QString::number(timeoutMs)));
}

QVariant evaluate(QWebEngineView *view, const QString &expression, int timeoutMs)
{
    const Outcome outcome = evaluateOnce(view, expression, false, timeoutMs);
    if (!outcome.settled) {
        fail(QStringLiteral("evaluate ") + quoted(expression) + QStringLiteral(": ") +
             outcome.error);
        return QVariant();
    }
    return outcome.value;
}

bool waitFor(const std::function<bool()> &done, int timeoutMs)
{
    return korvel::testkit::waitFor(done, timeoutMs);
}

bool waitUntil(QWebEngineView *view, const QString &expression, int timeoutMs)
{
    const QString prefix = QStringLiteral("waitUntil ") + quoted(expression) + QStringLiteral(": ");
    QDeadlineTimer deadline(timeoutMs);
    for (;;) {
        const Outcome outcome = evaluateOnce(view, expression, true, remaining(deadline));
        if (!outcome.settled)
            return fail(prefix + outcome.error);
        if (outcome.value.toBool())
            return true;
        if (deadline.hasExpired())
            return fail(prefix + QStringLiteral("still %1 after %2 ms")
                                     .arg(outcome.seen, QString::number(timeoutMs)));
        pause(pollIntervalMs);
    }
}

bool waitForSelector(QWebEngineView *view, const QString &selector, int timeoutMs)
{
    const QVariantMap probe = probeUntil(view, selector, timeoutMs, [](const QVariantMap &seen) {
        return seen.contains(QStringLiteral("element"));
    });
    if (probe.contains(QStringLiteral("element")))
        return true;
    const QString prefix =
        QStringLiteral("waitForSelector ") + quoted(selector) + QStringLiteral(": ");
    if (probe.contains(QStringLiteral("invalid")))
        return fail(prefix + invalidSelector(probe));
    return fail(prefix + unusable(probe, false, timeoutMs));
}

QRect elementRect(QWebEngineView *view, const QString &selector, int timeoutMs)
{
    Target target;
    return locate(view, QStringLiteral("elementRect"), selector, false, timeoutMs, &target)
               ? target.rect
               : QRect();
}

bool hover(QWebEngineView *view, const QString &selector, int timeoutMs)
{
    return pointAt(view, QStringLiteral("hover"), selector, timeoutMs, 0, Qt::NoButton,
                   [](Pointer &) {});
}

bool click(QWebEngineView *view, const QString &selector, Qt::MouseButton button, int timeoutMs)
{
    return pointAt(view, QStringLiteral("click"), selector, timeoutMs, 1, button,
                   [button](Pointer &pointer) { pointer.click(button); });
}

bool doubleClick(QWebEngineView *view, const QString &selector, int timeoutMs)
{
    return pointAt(view, QStringLiteral("doubleClick"), selector, timeoutMs, 2, Qt::LeftButton,
                   [](Pointer &pointer) { pointer.doubleClick(); });
}

bool drag(QWebEngineView *view, const QString &selector, const QPoint &by, int timeoutMs)
{
    return pointAt(view, QStringLiteral("drag"), selector, timeoutMs, 1, Qt::LeftButton,
                   [by](Pointer &pointer) { pointer.dragTo(pointer.position() + by, dragSteps); });
}

bool type(QWebEngineView *view, const QString &selector, const QString &text, int timeoutMs)
{
    if (!pointAt(view, QStringLiteral("type"), selector, timeoutMs, 1, Qt::LeftButton,
                 [](Pointer &pointer) { pointer.click(); }))
        return false;
    Target target;
    if (!locate(view, QStringLiteral("type"), selector, false, timeoutMs, &target))
        return false;
    if (!target.probe.value(QStringLiteral("focused")).toBool())
        return fail(QStringLiteral("type ") + quoted(selector) +
                    QStringLiteral(": it matches %1, but the focus is on %2 after a click")
                        .arg(target.probe.value(QStringLiteral("element")).toString(),
                             target.probe.value(QStringLiteral("active")).toString()));
    QWidget *child = renderChild(view);
    for (const QChar character : text) {
        sendKey(child, QEvent::KeyPress, character);
        sendKey(child, QEvent::KeyRelease, character);
    }
    const QVariantMap input = target.probe.value(QStringLiteral("input")).toMap();
    const Expected expected{input.value(QStringLiteral("downs")).toInt(),
                            input.value(QStringLiteral("ups")).toInt(),
                            input.value(QStringLiteral("keyups")).toInt() + int(text.size()),
                            QPointF(input.value(QStringLiteral("x")).toDouble(),
                                    input.value(QStringLiteral("y")).toDouble())};
    return settle(view, QStringLiteral("type"), selector, timeoutMs, expected);
}

QImage screenshot(const QWebEngineView *view)
{
    const QWidget *host = view ? view->window() : nullptr;
    QScreen *screen = host ? host->screen() : nullptr;
    if (!screen) {
        fail(QStringLiteral("screenshot: the view has no host window on a screen"));
        return QImage();
    }
    // The screen's own pixels, so that the page's drawing is in the picture as shown.
    const QRect area = host->frameGeometry() & screen->geometry();
    const QImage shot =
        screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
    if (shot.isNull())
        fail(QStringLiteral("screenshot: the %1 platform cannot read the screen")
                 .arg(QGuiApplication::platformName()));
    return shot;
}

} // namespace KorvelTest
