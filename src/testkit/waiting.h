#pragma once

// How the kit waits, and its one record of its last failure (KorvelTest::lastFailure()).
// It waits in an event loop of its own rather than with QTest::qWait, which sleeps between
// events: a page that sends thousands of requests meanwhile is served at full speed.

#include <QString>

#include <functional>

namespace korvel::testkit {

// Keeps \a why as the last failure and returns false, for the failing call to return.
bool fail(const QString &why);

// The last failure kept.
QString lastFailure();

// Runs the event loop for \a ms milliseconds.
void pause(int ms);

// Runs the event loop until \a done holds, looking every millisecond, or until \a timeoutMs
// have passed; returns whether it holds.
bool waitFor(const std::function<bool()> &done, int timeoutMs);

} // namespace korvel::testkit
