// A page that sends what no well-behaved page would, through the real channel: the host stays
// up, every call settles, and an ordinary request afterwards is answered as before.

#include "hostilepage.h"
#include "pagescript.h"

#include <QFile>
#include <QtTest>

#include <malloc.h>

namespace {

QString text(const char *utf8)
{
    return QString::fromUtf8(utf8);
}

QString echoed(const QString &data)
{
    return QStringLiteral("{\"data\":") + data + QLatin1Char('}');
}

// What the page reports for a long reply: its length and its ends.
QString longReply(const QString &reply)
{
    return QString::number(reply.size()) + QStringLiteral(" chars: ") + reply.left(20) +
           QStringLiteral("...") + reply.right(20);
}

// Counts its context-menu requests and fills no menu, so each is answered and released at once.
class EmptyMenu : public EventModule
{
public:
    EmptyMenu()
        : EventModule("menu")
    {}

    void contextMenu(const nlohmann::json &, QMenu *) override { ++calls; }

    int calls = 0;
};

// The resident memory of this process, the host, in kB; the page runs in a process of its own.
long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

} // namespace

class HostilePageTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void hostileCalls_data();
    void hostileCalls();
    void floodWithoutWaiting();
    void residentMemoryStaysFlat();

private:
    // Sends \a count requests to \a module, \a batch at a time without waiting, and checks that
    // each was answered, in order, with \a reply ("#" standing for the request's number).
    void flood(const QString &module, const QString &event, int count, const QString &reply,
               int batch);

    HostilePage *page = nullptr;
    EmptyMenu menu;
};

void HostilePageTest::initTestCase()
{
    page = new HostilePage;
    page->dispatcher()->addEventModule(&menu, false);
    QVERIFY(page->waitFor("ready"));
}

void HostilePageTest::cleanupTestCase()
{
    delete page;
}

void HostilePageTest::hostileCalls_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("replies");

    const QString notJson = text(R"({"error":"request is not valid JSON"})");
    const QString notObject = text(R"({"error":"request is not a JSON object"})");
    const QString noName = text(R"({"error":"need module name"})");
    const QString noHandler = text(R"({"error":"can't find module handler"})");
    const QString tooDeep = text(R"({"error":"request is nested too deeply"})");
    // what the channel answers for a slot without result, for a call that no overload takes
    // (which never reaches the slot), and for an argument that it cannot make a string of
    const QString noResult = QStringLiteral("<object null>");
    const QString noOverload = QStringLiteral("<object []>");
    const QString notConverted = replyToUnconvertedArgument(notJson);
    const QString x20M(20 * 1024 * 1024, QLatin1Char('x'));
    const QString stillHere = echoed(QStringLiteral("\"still here\""));

    QTest::newRow("texts that do not parse")
        << QStringLiteral("unparsable")
        << QStringList{notJson, notJson, notJson, notJson, notJson,
                       notJson, notJson, notJson, noName,  stillHere};
    QTest::newRow("JSON that is not an object")
        << QStringLiteral("notObjects")
        << QStringList{notObject, notObject, notObject, notObject, noName, notObject, stillHere};
    QTest::newRow("20 MB strings")
        << QStringLiteral("big")
        << QStringList{longReply(echoed(QLatin1Char('"') + x20M + QLatin1Char('"'))), notJson,
                       notObject, stillHere};
    QTest::newRow("100000 levels of nesting")
        << QStringLiteral("deep") << QStringList{tooDeep, tooDeep, tooDeep, stillHere};
    // A raw lone surrogate reaches the slot, whose UTF-8 conversion writes it as "?".
    // Escaped, the parser refuses it.
    const QString smiley = echoed(text("\"\xF0\x9F\x98\x80\""));
    QTest::newRow("lone surrogates") << QStringLiteral("surrogates")
                                     << QStringList{echoed(text(R"("a?b")")),
                                                    echoed(text(R"("a?b")")),
                                                    echoed(text(R"("??")")),
                                                    smiley,
                                                    notJson,
                                                    smiley,
                                                    noHandler,
                                                    stillHere};
    QTest::newRow("U+0000 inside the text")
        << QStringLiteral("nul")
        << QStringList{notJson, echoed(text(R"("a\u0000b")")), text("{}"), notJson, stillHere};
    QTest::newRow("arguments that are not one string")
        << QStringLiteral("arguments")
        << QStringList{notObject,    notConverted, noOverload, notJson,
                       notConverted, noOverload,   stillHere};
    QTest::newRow("registration of things that are not modules")
        << QStringLiteral("registration")
        << QStringList{noResult,   noResult, noResult,  noResult,
                       noOverload, noResult, noHandler, stillHere};
}

void HostilePageTest::hostileCalls()
{
    QFETCH(QString, name);
    QFETCH(QStringList, replies);

    const QVariant answer = page->run(QStringLiteral("runCase"), {name}, 60000);
    QVERIFY2(answer.isValid(), qPrintable(KorvelTest::lastFailure()));
    QCOMPARE(answer.toStringList(), replies);
}

void HostilePageTest::flood(const QString &module, const QString &event, int count,
                            const QString &reply, int batch)
{
    const QVariantMap report =
        page->run(QStringLiteral("flood"),
                  {module, event, QString::number(count), reply, QString::number(batch)}, 120000)
            .toMap();
    QVERIFY2(!report.isEmpty(), qPrintable(KorvelTest::lastFailure()));
    QCOMPARE(report.value(QStringLiteral("settled")).toInt(), count);
    QCOMPARE(report.value(QStringLiteral("wrong")).toInt(), 0);
    QCOMPARE(report.value(QStringLiteral("outOfOrder")).toInt(), 0);
}

void HostilePageTest::floodWithoutWaiting()
{
    const int before = page->echo.calls;
    const int count = 100000;
    flood(QStringLiteral("echo"), QStringLiteral("any"), count, QStringLiteral("{\"data\":#}"),
          count);
    QCOMPARE(page->echo.calls - before, count);
}

void HostilePageTest::residentMemoryStaysFlat()
{
#ifdef __SANITIZE_ADDRESS__
    QSKIP("AddressSanitizer holds freed memory in its quarantine: resident memory means nothing");
#endif
    const auto requests = [this](int count, int menus) {
        // In batches, so that the measure does not depend on how far the page runs ahead.
        flood(QStringLiteral("echo"), QStringLiteral("any"), count, QStringLiteral("{\"data\":#}"),
              1000);
        flood(QStringLiteral("menu"), QStringLiteral("context-menu"), menus, QStringLiteral("{}"),
              100);
    };
    // The same work once before measuring, so that caches and allocator pools are in place.
    requests(100000, 1000);
    if (QTest::currentTestFailed())
        return;
    const int widgetsBefore = QApplication::topLevelWidgets().size();
    // Free memory that the allocator keeps would otherwise blur the measure.
    malloc_trim(0);
    const long before = residentKb();
    const int menusBefore = menu.calls;
    requests(100000, 1000);
    if (QTest::currentTestFailed())
        return;
    malloc_trim(0);
    const long after = residentKb();
    QCOMPARE(menu.calls - menusBefore, 1000);
    // every menu is a parentless widget until it is released
    QCOMPARE(QApplication::topLevelWidgets().size(), widgetsBefore);
    QVERIFY2(
        after - before < 2048,
        qPrintable(
            QStringLiteral("resident memory grew from %1 kB to %2 kB").arg(before).arg(after)));
}

QTEST_MAIN(HostilePageTest)
#include "tst_hostilepage.moc"
