#pragma once

// Helpers shared by the tests that drive a real page.

#include <QString>
#include <QVariant>

class QWebEnginePage;
class QWebEngineView;
class QWidget;

// Runs a script in the page and waits for its result; an invalid QVariant when none came.
QVariant evaluate(QWebEnginePage *page, const QString &script);

// The web engine's child widget that draws the page and receives the mouse input over it.
QWidget *renderChildOf(const QWebEngineView &view);
