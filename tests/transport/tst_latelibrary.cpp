// A library loaded after the application object was made cannot register its URL schemes: it
// says so, loudly, rather than let binary values fall back to anything else in silence.

#include <QCoreApplication>
#include <QtTest>

#include <dlfcn.h>

namespace {

QStringList critical;

void keepCritical(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtCriticalMsg)
        critical << message;
}

} // namespace

class LateLibraryTest : public QObject
{
    Q_OBJECT

private slots:
    void saysSoWhenLoadedAfterTheApplication()
    {
        const QtMessageHandler previous = qInstallMessageHandler(keepCritical);
        void *library = dlopen(KORVEL_LIBRARY, RTLD_NOW | RTLD_LOCAL);
        qInstallMessageHandler(previous);
        QVERIFY2(library, dlerror());
        QCOMPARE(critical.size(), 1);
        QVERIFY2(critical.first().contains(QLatin1String("could not register its URL schemes")),
                 qPrintable(critical.first()));
        QVERIFY(critical.first().contains(QLatin1String("binary transfer unavailable")));
    }
};

QTEST_GUILESS_MAIN(LateLibraryTest)
#include "tst_latelibrary.moc"
