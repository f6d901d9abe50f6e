#pragma once

// The kit's one record of its last failure, which KorvelTest::lastFailure() returns.

#include <QString>

namespace korvel::testkit {

// Keeps \a why as the last failure and returns false, for the failing call to return.
bool fail(const QString &why);

} // namespace korvel::testkit
