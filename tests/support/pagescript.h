#pragma once

// Helpers shared by the tests that drive a real page.

#include <QString>
#include <QVariant>

#include <functional>

class QWebEnginePage;
class QWebEngineView;
class QWidget;

// Runs the event loop until \a done returns true or \a timeoutMs have passed; returns done().
// Unlike QTest::qWaitFor it never sleeps between events: the web engine's messages are handled as
// they come, and a page loads in milliseconds rather than seconds.
bool waitUntil(const std::function<bool()> &done, int timeoutMs);

// Runs a script in the page and waits for its result; an invalid QVariant when none came.
QVariant evaluate(QWebEnginePage *page, const QString &script);

// The web engine's child widget that draws the page and receives the mouse input over it, as
// the test kit finds it (KorvelTest::renderChild).
QWidget *renderChildOf(const QWebEngineView &view);

// What a page gets back when it passes a JS object or array for a string argument: Qt 5's
// channel answers "" without calling the slot, Qt 6's calls the slot with an empty string and
// returns \a emptyTextReply, the slot's answer to that.
QString replyToUnconvertedArgument(const QString &emptyTextReply);
