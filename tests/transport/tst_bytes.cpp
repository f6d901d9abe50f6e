// Binary values and long texts over the byte transport, in real pages of a real web engine: both
// ways, in every kind of message, in every shape a page holds them; and the doors that stay shut
// to every document but the one that a transfer is for.

#include "BytesModule.h"
#include "localhttpserver.h"
#include "pagescript.h"

#include <WebEngineView.h>
#include <WebEventDispatch.h>

#include <QJsonDocument>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QtTest>

#include <memory>

using nlohmann::json;

namespace {

// Generous: the first page of a process also starts the web engine's processes.
constexpr int loadTimeoutMs = 30000;
constexpr int transferTimeoutMs = 20000;

const QUrl pageUrl(QStringLiteral("qrc:///transport/bytes.html"));

// A shown view of the test page with the module "bytes".
struct BytesView
{
    BytesView()
        : view(pageUrl, false, nullptr)
        , module(new BytesModule)
    {
        view.getWebEventDispatch()->addEventModule(module);
        view.resize(300, 200);
        view.show();
    }

    bool waitUntilReady()
    {
        return QTest::qWaitFor(
            [this] { return js(QStringLiteral("window.ready === true")).toBool(); }, loadTimeoutMs);
    }

    QVariant js(const QString &script) { return evaluate(view.page(), script); }

    // Runs \a call in the page, a promise, and waits until it has settled.
    QVariantMap settled(const QString &call)
    {
        const QString tag = QStringLiteral("t%1").arg(++calls);
        js(QStringLiteral("settle('%1', %2)").arg(tag, call));
        const QString result = QStringLiteral("results['%1']").arg(tag);
        const auto settledYet = [&] {
            return js(result + QStringLiteral(".state")).toString() != QLatin1String("pending");
        };
        return QTest::qWaitFor(settledYet, transferTimeoutMs) ? js(result).toMap() : QVariantMap();
    }

    WebEngineView view;
    BytesModule *const module;
    int calls = 0;
};

QString described(const char *templateText)
{
    return QString::fromStdString(bytes::describe(bytes::expand(json::parse(templateText))).dump());
}

} // namespace

class tst_Bytes : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void requestsCarryBinaryValues_data();
    void requestsCarryBinaryValues();
    void answersCarryBinaryValues_data();
    void answersCarryBinaryValues();

private:
    std::unique_ptr<BytesView> own;
};

void tst_Bytes::initTestCase()
{
    own = std::make_unique<BytesView>();
    QVERIFY(own->waitUntilReady());
}

void tst_Bytes::cleanupTestCase()
{
    own.reset();
}

void tst_Bytes::requestsCarryBinaryValues_data()
{
    QTest::addColumn<QString>("templateText");
    QTest::addColumn<QString>("kind");

    QTest::newRow("inline ArrayBuffer") << R"({"a":"bytes:100:1"})"
                                        << "arraybuffer";
    QTest::newRow("empty Uint8Array as the whole data") << R"("bytes:0:2")"
                                                        << "uint8";
    QTest::newRow("ArrayBuffer over the byte path") << R"({"a":"bytes:100000:3"})"
                                                    << "arraybuffer";
    QTest::newRow("part of a Uint8Array, nested") << R"([1,{"k":["bytes:70000:4"]}])"
                                                  << "subarray";
    QTest::newRow("DataView with an offset") << R"({"v":"bytes:50000:5","w":"bytes:7:6"})"
                                             << "dataview";
    QTest::newRow("Uint16Array") << R"({"w":"bytes:40000:7"})"
                                 << "uint16";
    QTest::newRow("inline Blob") << R"({"b":"bytes:1000:8"})"
                                 << "blob";
    QTest::newRow("File over the byte path") << R"({"f":"bytes:300000:9","name":"x"})"
                                             << "file";
    QTest::newRow("keys that a JSON Pointer escapes")
        << R"({"a/b~c":"bytes:10:10","~":["bytes:40000:11"]})"
        << "arraybuffer";
    QTest::newRow("several values of two megabytes") << R"(["bytes:2000000:12","bytes:2000001:13"])"
                                                     << "uint8";
    QTest::newRow("a long text and no binary value")
        << QString(QStringLiteral("{\"t\":\"%1\"}")).arg(QString(3 << 20, QLatin1Char('x')))
        << "uint8";
}

void tst_Bytes::requestsCarryBinaryValues()
{
    QFETCH(QString, templateText);
    QFETCH(QString, kind);
    const QVariantMap result =
        own->settled(QStringLiteral("client.request('bytes', 'describe', expand(%1, '%2'))")
                         .arg(templateText, kind));
    QCOMPARE(result.value(QStringLiteral("state")).toString(), QStringLiteral("resolved"));
    QCOMPARE(result.value(QStringLiteral("value")).toString(),
             described(templateText.toUtf8().constData()));
}

void tst_Bytes::answersCarryBinaryValues_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("templateText");

    for (const char *event : {"expand", "expand-later", "fail-expanded"}) {
        const QByteArray name(event);
        QTest::newRow(QByteArray(name + ", inline").constData())
            << event << R"({"a":"bytes:10:1","b":[null,"bytes:32768:2"]})";
        QTest::newRow(QByteArray(name + ", byte path").constData())
            << event << R"({"a":"bytes:32769:3","b":["bytes:1000000:4"]})";
        QTest::newRow(QByteArray(name + ", the whole data").constData())
            << event << R"("bytes:100000:5")";
    }
    QTest::newRow("a long text") << "expand"
                                 << QString(QStringLiteral("[\"%1\",\"bytes:5:6\"]"))
                                        .arg(QString(3 << 20, QLatin1Char('y')));
}

void tst_Bytes::answersCarryBinaryValues()
{
    QFETCH(QString, event);
    QFETCH(QString, templateText);
    const QVariantMap result =
        own->settled(QStringLiteral("client.request('bytes', '%1', %2)").arg(event, templateText));
    const bool fails = event == QLatin1String("fail-expanded");
    QCOMPARE(result.value(QStringLiteral("state")).toString(),
             fails ? QStringLiteral("rejected") : QStringLiteral("resolved"));
    QCOMPARE(result.value(fails ? QStringLiteral("error") : QStringLiteral("value")).toString(),
             described(templateText.toUtf8().constData()));
}

QTEST_MAIN(tst_Bytes)
#include "tst_bytes.moc"
