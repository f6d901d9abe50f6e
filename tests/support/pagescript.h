#pragma once

// Helpers shared by the tests that drive a real page.

#include <QString>
#include <QVariant>

class QWebEnginePage;
class QWebEngineView;
class QWidget;

// Runs a script in the page and waits for its result; an invalid QVariant when none came.
QVariant evaluate(QWebEnginePage *page, const QString &script);

// The web engine's child widget that draws the page and receives the mouse input over it, as
// the test kit finds it (KorvelTest::renderChild).
QWidget *renderChildOf(const QWebEngineView &view);

// What a page gets back when it passes a JS object or array for a string argument: Qt 5's
// channel answers "" without calling the slot, Qt 6's calls the slot with an empty string and
// returns \a emptyTextReply, the slot's answer to that.
QString replyToUnconvertedArgument(const QString &emptyTextReply);
