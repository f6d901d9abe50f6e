#pragma once

// KORVEL_TRY_COMPARE and KORVEL_TRY_VERIFY on the kit's wait, which never sleeps between events:
// they wait until the condition holds, then check it as QCOMPARE and QVERIFY do, so that a failure
// still shows both values. Their time limit is KORVEL_TRY_COMPARE's, 5 s, unless given.

#include <KorvelTest.h>

#include <QTest>

#define KORVEL_TRY_COMPARE_WITH_TIMEOUT(actual, expected, timeoutMs)                               \
    do {                                                                                           \
        KorvelTest::waitFor([&] { return (actual) == (expected); }, timeoutMs);                    \
        QCOMPARE(actual, expected);                                                                \
    } while (false)

#define KORVEL_TRY_COMPARE(actual, expected) KORVEL_TRY_COMPARE_WITH_TIMEOUT(actual, expected, 5000)

#define KORVEL_TRY_VERIFY_WITH_TIMEOUT(condition, timeoutMs)                                       \
    do {                                                                                           \
        KorvelTest::waitFor([&] { return static_cast<bool>(condition); }, timeoutMs);              \
        QVERIFY(condition);                                                                        \
    } while (false)

#define KORVEL_TRY_VERIFY(condition) KORVEL_TRY_VERIFY_WITH_TIMEOUT(condition, 5000)
