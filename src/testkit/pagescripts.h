#pragma once

// The scripts that the test kit runs in a page. The ones that look at the document run in an
// isolated world of their own, so that nothing the page does to its globals can mislead them;
// the ones that evaluate the test's expressions or reach the page's Korvel client run in the
// page's main world.

#include <QString>

namespace korvel::testkit {

// Evaluates \a expression once and answers {"value"} (with "seen", its text, when \a truthy
// asks for the value's truthiness instead), {"error"}, or {"pending": id} for a promise, whose
// answer evaluationResult(id) fetches later. Runs in the main world.
QString evaluation(int id, const QString &expression, bool truthy);

// The answer of the promise of evaluation \a id once it has settled, "pending" before that,
// "gone" when the document that ran it has gone. Runs in the main world.
QString evaluationResult(int id);

// What the document holds for \a selector: {"url", "input"} and, for a valid selector that
// matches, "element" (its short description), "rect" [left, top, width, height] in CSS pixels
// once scrolled into view, "hidden", "disabled", "covered" (what lies over its centre),
// "focused" and "active" (the element that has the focus). "input" is what the document has had of
// the mouse and the keyboard: {"downs", "ups", "keyups", "x", "y"}, counted from the document's
// first probe on. Runs in the isolated world.
QString elementProbe(const QString &selector);

// The "input" member of elementProbe, or null when no probe has run in this document. Runs in
// the isolated world.
QString inputProbe();

// The state of the page's Korvel client: "loading", "no korvel.js", "no channel", "not
// connected", or a promise of "connected" (a request through the client had the bridge's reply)
// or of the failure's text. Runs in the main world.
QString bridgeProbe();

// A promise that settles once a request through the page's Korvel client has had its reply,
// when the page has connected one; the bridge handles requests in order, so every request that
// the page sent before has then been handled. Runs in the main world.
QString bridgeRoundTrip();

} // namespace korvel::testkit
