#pragma once

// Helpers shared by the tests that drive a real page.

#include <QString>
#include <QVariant>

class QWebEnginePage;
class QWebEngineView;

// Runs a script in the page and waits for its result; an invalid QVariant when none came.
// Unlike KorvelTest::evaluate, it takes statements, which run in the page's global scope, a
// page without a view, and gives back a promise as it is rather than what it settles to.
QVariant evaluate(QWebEnginePage *page, const QString &script);

// Waits until \a view's page has drawn two frames, so that the input sent next reaches it: the
// engine drops input while the document it has just committed has not drawn, and hit-tests
// against what the page last drew.
bool waitForFrames(QWebEngineView *view);

// \a text as a JavaScript string literal, quoted and escaped.
QString jsLiteral(const QString &text);

// What a page gets back when it passes a JS object or array for a string argument: Qt 5's
// channel answers "" without calling the slot, Qt 6's calls the slot with an empty string and
// returns \a emptyTextReply, the slot's answer to that.
QString replyToUnconvertedArgument(const QString &emptyTextReply);
