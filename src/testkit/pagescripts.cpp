/*
 * Builds the JavaScript that the kit runs in a page, each script a single expression whose value
 * is the answer. evaluation() and evaluationResult() work as a pair over a Map on the page's
 * window, keyed by evaluation id, because a promise's answer comes after the script has returned.
 * elementProbe() and inputProbe() share window.korvelTestInput, which the first of them creates.
 * The two bridge scripts send a request that names no module and take its refusal as the sign of a
 * working round trip.
 */
#include "pagescripts.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace korvel::testkit {

namespace {

// \a text as a JavaScript string literal.
QString jsString(const QString &text)
{
    // Serialised inside an array, whose two brackets are then cut off: a"b becomes ["a\"b"], and
    // dropping the first and last byte leaves "a\"b", quotes and escapes included.
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

// Where the main world keeps the promises of the evaluations still under way.
const char pendingResults[] = "window[Symbol.for('korvel.test.results')]";

// The short description of a value, for the failure messages.
const char describeValue[] = R"(
    function describe(value) {
        try {
            const text = JSON.stringify(value);
            return (text === undefined ? String(value) : text).slice(0, 200);
        } catch (error) {
            return String(value);
        }
    })";

// A test's expression may end with a semicolon or a line comment.
QString bareExpression(QString expression)
{
    // Trimmed again after each semicolon, so "f() ; ;" ends as "f()". A semicolon left at the end
    // would be a syntax error within the parentheses that evaluation() puts around the expression.
    expression = expression.trimmed();
    while (expression.endsWith(QLatin1Char(';')))
        expression = expression.left(expression.size() - 1).trimmed();
    return expression;
}

} // namespace

// A value without a then function is answered in the same run. For a promise, null goes into the
// Map under the id first, which evaluationResult() reads as pending, and settling replaces it with
// an answer or a failure. A throw and a rejection take the same form through failure(). The try
// catches only what running the expression throws: one that does not parse stops the whole script
// from running.
QString evaluation(int id, const QString &expression, bool truthy)
{
    // With truthy, an empty array answers {value: true, seen: "[]"} and 0 answers {value: false,
    // seen: "0"}; without it the value is returned as it is.
    const QString opening = QStringLiteral("(function (id, truthy) {") +
                            QLatin1String(describeValue) + QStringLiteral(R"(
    function answer(value) {
        return truthy ? {value: !!value, seen: describe(value)} : {value: value};
    }
    function failure(error) {
        return {error: error instanceof Error ? error.name + ': ' + error.message
                                              : 'threw ' + describe(error)};
    }
    let value;
    try {
        value = (
)");
    // Filled in before the expression joins, which may hold "%1" itself.
    const QString closing = QStringLiteral(R"(
        );
    } catch (error) {
        return failure(error);
    }
    if (value === null || typeof value !== 'object' || typeof value.then !== 'function')
        return answer(value);
    const results = %1 || (%1 = new Map());
    results.set(id, null);
    value.then((settled) => results.set(id, answer(settled)),
               (error) => results.set(id, failure(error)));
    return {pending: id};
})(%2, %3))")
                                .arg(QLatin1String(pendingResults), QString::number(id),
                                     truthy ? QStringLiteral("true") : QStringLiteral("false"));
    // The closing part begins with a line break, so that a line comment at the end of the
    // expression cannot swallow the parenthesis after it.
    return opening + bareExpression(expression) + closing;
}

// Fetching a settled answer removes it, so it can be had once: for a promise of 3 the calls give
// 'pending', then {value: 3}, then 'gone'. Null can stand for pending because the stored answers
// are objects.
QString evaluationResult(int id)
{
    return QStringLiteral(R"((function (results, id) {
    if (!results || !results.has(id))
        return 'gone';
    const result = results.get(id);
    if (result === null)
        return 'pending';
    results.delete(id);
    return result;
})(%1, %2))")
        .arg(QLatin1String(pendingResults), QString::number(id));
}

// Returns at the first obstacle, so the members present tell how far it got: "invalid" for a
// selector that does not parse, "elements" when nothing matches, "hidden" for a box without width
// or height, and the rest only after those. The selector goes in through jsString(), so quotes
// such as those of a[href="x"] do not end the literal.
QString elementProbe(const QString &selector)
{
    // The listeners are added once per document and capture on the window, ahead of handlers
    // further down that might stop the event. The box is measured again after scrolling, which may
    // have moved it. A hit on a descendant does not count as covered, while a centre outside the
    // viewport hits null and is reported as covered by 'nothing'.
    return QStringLiteral(R"((function (selector) {
    function describe(element) {
        if (!element)
            return 'nothing';
        const classes = Array.from(element.classList || []).map((name) => '.' + name).join('');
        return '<' + element.tagName.toLowerCase() + (element.id ? '#' + element.id : '') +
               classes + '>';
    }
    function recordInput() {
        const input = {downs: 0, ups: 0, keyups: 0, x: null, y: null};
        const at = (event) => {
            input.x = event.clientX;
            input.y = event.clientY;
        };
        addEventListener('mousemove', at, true);
        addEventListener('mousedown', (event) => { ++input.downs; at(event); }, true);
        addEventListener('mouseup', (event) => { ++input.ups; at(event); }, true);
        addEventListener('keyup', () => ++input.keyups, true);
        return input;
    }
    window.korvelTestInput = window.korvelTestInput || recordInput();
    const state = {url: location.href, input: Object.assign({}, window.korvelTestInput)};
    let element;
    try {
        element = document.querySelector(selector);
    } catch (error) {
        state.invalid = error.message;
        return state;
    }
    if (!element) {
        state.elements = document.getElementsByTagName('*').length;
        return state;
    }
    state.element = describe(element);
    let rect = element.getBoundingClientRect();
    if (rect.width === 0 || rect.height === 0) {
        const style = getComputedStyle(element);
        state.hidden = 'display: ' + style.display + ', visibility: ' + style.visibility;
        return state;
    }
    // also out of a box of the page that scrolls, such as a list, which the window's size
    // says nothing about; an element in view stays where it is
    element.scrollIntoView({block: 'nearest', inline: 'nearest'});
    rect = element.getBoundingClientRect();
    state.rect = [rect.left, rect.top, rect.width, rect.height];
    state.disabled = element.matches(':disabled');
    const hit = document.elementFromPoint(rect.left + rect.width / 2, rect.top + rect.height / 2);
    if (hit !== element && !element.contains(hit))
        state.covered = describe(hit);
    state.focused = document.activeElement === element;
    state.active = describe(document.activeElement);
    return state;
})()") + jsString(selector) +
           QLatin1Char(')');
}

// Only copies the counters and never starts them, so asking does not change what elementProbe()
// will count.
QString inputProbe()
{
    return QStringLiteral(
        "window.korvelTestInput ? Object.assign({}, window.korvelTestInput) : null");
}

// Each test guards the ones after it, so the first that fails names the state. The rejection 'need
// module name' is the success case, as it shows that the request went out and its reply came back.
QString bridgeProbe()
{
    return QStringLiteral(R"(document.readyState !== 'complete' ? 'loading'
    : typeof Korvel !== 'object' ? 'no korvel.js'
    : !(window.qt && qt.webChannelTransport) ? 'no channel'
    : typeof qt.webChannelTransport.onmessage !== 'function' ? 'not connected'
    : Korvel.connect()
          .then((client) => client.request(null, 'korvel-test-bridge'))
          .then(() => 'an answer to a request without a module',
                (error) => error && error.error === 'need module name' ? 'connected'
                                                                       : String(error.message)))");
}

// Resolves to true whether the request or the connection succeeds or fails, and is plain true when
// no client is connected, so a caller learns only that there is nothing left to wait for.
QString bridgeRoundTrip()
{
    // A request without a module name reaches no module: the bridge refuses it at once.
    return QStringLiteral(R"(typeof Korvel === 'object' && window.qt && qt.webChannelTransport &&
    typeof qt.webChannelTransport.onmessage === 'function'
    ? Korvel.connect()
          .then((client) => client.request(null, 'korvel-test-round-trip'))
          .then(() => true, () => true)
    : true)");
}

} // namespace korvel::testkit
