#pragma once

// Reading the bridge's trace in the tests that drive a real page.

#include <QJsonArray>
#include <QString>
#include <QStringList>

// The events of \a trace of category \a category, as "<name> <args>", the arguments as compact
// JSON with their keys in order.
QStringList traced(const QJsonArray &trace, const QString &category);
