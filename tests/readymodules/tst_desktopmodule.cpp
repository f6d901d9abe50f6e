// The desktop module as a real page uses it. It runs on a private session bus of its own
// (dbus-run-session with session-bus.conf, which activates nothing), where a stand-in for the
// freedesktop file manager answers "reveal"; every URL that would leave the process is caught by
// QDesktopServices' URL handlers, so no browser or file manager starts.

#include "pagescript.h"
#include "readypage.h"
#include "trywait.h"

#include <DesktopModule.h>
#include <KorvelTest.h>
#include <WebEngineView.h>

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>

namespace {

constexpr const char *fileManagerService = "org.freedesktop.FileManager1";
constexpr const char *fileManagerPath = "/org/freedesktop/FileManager1";

// Stands in for a file manager on the session bus, on a connection of its own, and keeps the
// items that it was asked to show.
class FileManagerStandIn : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    // How ShowItems answers its caller: Shown with the normal empty reply, Failure with a D-Bus
    // error, Held with nothing until release() is called.
    enum class Answer { Shown, Failure, Held };

    FileManagerStandIn()
        : bus(QDBusConnection::connectToBus(QDBusConnection::SessionBus,
                                            QStringLiteral("file-manager-stand-in")))
    {
        bus.registerObject(QString::fromLatin1(fileManagerPath), this,
                           QDBusConnection::ExportAllSlots);
    }

    ~FileManagerStandIn() override
    {
        // QtDBus keeps a named connection open until it is closed by name; destroying the bus
        // member alone would not end it.
        QDBusConnection::disconnectFromBus(QStringLiteral("file-manager-stand-in"));
    }

    // Owns the file manager's name on the bus, or gives it up; true once done.
    bool serve(bool on)
    {
        const QString name = QString::fromLatin1(fileManagerService);
        // serving holds the state that was really reached: a failed registration leaves it false
        // and a failed release leaves it true, so the comparison below reports either failure.
        // Asking for the state already held does not touch the bus.
        if (on != serving)
            serving = on ? bus.registerService(name) : !bus.unregisterService(name);
        return serving == on;
    }

    // Sends the reply that is held back.
    void release()
    {
        // Without a held call this does nothing, and the reset below keeps a second release() from
        // answering the same call twice.
        if (held)
            bus.send(held->createReply());
        held.reset();
    }

    // Tests set this before they send a request, because ShowItems reads it when the call arrives.
    Answer answer = Answer::Shown;
    QStringList shown;

public slots:
    // QtDBus fills a trailing QDBusMessage parameter with the call itself, so callers see a method
    // with two arguments only.
    void ShowItems(const QStringList &uris, const QString &startupId, const QDBusMessage &call)
    {
        shown << uris.join(QLatin1Char(' ')) + QStringLiteral(" startup '%1'").arg(startupId);
        if (answer == Answer::Shown)
            return;
        // Without this, QtDBus would send an empty success reply as soon as the slot returns,
        // ahead of the error or the held reply.
        call.setDelayedReply(true);
        if (answer == Answer::Failure)
            bus.send(call.createErrorReply(QDBusError::Failed, QStringLiteral("cannot")));
        else
            held = call;
    }

private:
    QDBusConnection bus;
    bool serving = false;
    // The call that waits for release(), kept because a reply can only be made from the message it
    // answers.
    std::optional<QDBusMessage> held;
};

// Receives every URL that QDesktopServices is asked to open, for the schemes it is set up for.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QStringList opened;

public slots:
    // QDesktopServices calls this slot by its name, "open". The fully encoded form keeps escapes
    // such as %20 and %3D visible, so the tests can tell whether a URL arrived unchanged.
    void open(const QUrl &url) { opened << url.toString(QUrl::FullyEncoded); }
};

// Schemes that the module must refuse are listed as well: if one got through, it would show up in
// the catcher's list and fail the test instead of starting a program.
const char *const caughtSchemes[] = {"http",       "https", "mailto",      "file", "ftp",
                                     "javascript", "data",  "korvel-test", "about"};

QStringList strings(std::initializer_list<const char *> utf8)
{
    QStringList list;
    for (const char *text : utf8)
        list << QString::fromUtf8(text);
    return list;
}

// The user's input on a view before the page reads the clipboard.
enum class UserInput { None, Click, Key };

// Gives \a input to \a view's render child, with the kit's real events.
bool give(UserInput input, WebEngineView *view)
{
    // False means that the input could not be delivered, which callers check so that a missing
    // click or key is not mistaken for a refusal by the module. None always succeeds.
    if (input == UserInput::Click)
        return KorvelTest::click(view, QStringLiteral("body"));
    if (input == UserInput::Key) {
        // Key events are sent straight to the widget that renders the page, and only once the view
        // is drawing frames.
        QWidget *child = KorvelTest::renderChild(view);
        if (!child || !waitForFrames(view))
            return false;
        QTest::keyClick(child, Qt::Key_A);
    }
    return true;
}

} // namespace

// Qt Test stores column values in QVariant, so both enums need a metatype before the first
// addColumn or QFETCH that names them. The macro specializes a Qt template and must therefore
// stand outside the unnamed namespace.
Q_DECLARE_METATYPE(FileManagerStandIn::Answer)
Q_DECLARE_METATYPE(UserInput)

class tst_DesktopModule : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void openUrl_data();
    void openUrl();
    void openUrlFromTheClient();
    void openUrlFromTheHost_data();
    void openUrlFromTheHost();
    void reveal_data();
    void reveal();
    void revealWithNothingToShowIt_data();
    void revealWithNothingToShowIt();
    void engineServesWhileTheFileManagerAnswers();
    void revealFromTheHost_data();
    void revealFromTheHost();
    void clipboard_data();
    void clipboard();
    void clipboardOfTheHost();
    void clipboardReadNeedsAUserAction_data();
    void clipboardReadNeedsAUserAction();
    void clipboardReadOnceTheUserActionHasPassed();

private:
    // a request of the desktop module, with an id of its own; one arg() call, which leaves the
    // data's own percent signs alone
    QString desktopRequest(const QString &event, const QString &data)
    {
        // The data is inserted as raw JSON, so callers quote and escape strings themselves. As the
        // first request, event open-url with data 42 gives
        // {"module":"desktop","event":"open-url","data":42,"id":1}.
        return QStringLiteral(R"({"module":"desktop","event":"%1","data":%2,"id":%3})")
            .arg(event, data, QString::number(++ids));
    }

    // Registers a new desktop module in place of the page's one: it has seen no input yet.
    DesktopModule *freshModule()
    {
        // The dispatcher owns the module; the returned pointer is meant for setting it up right
        // away.
        auto *module = new DesktopModule;
        page->add(module);
        return module;
    }

    QString readClipboard()
    {
        // Going past the client returns the whole reply text, so a refusal can be compared as
        // exactly as a success.
        return page->raw(desktopRequest(QStringLiteral("clipboard-read"), QStringLiteral("null")));
    }

    std::unique_ptr<ReadyPage> page;
    std::unique_ptr<FileManagerStandIn> fileManager;
    UrlCatcher catcher;
    QTemporaryDir folder;
    int ids = 0;
};

void tst_DesktopModule::initTestCase()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    QVERIFY2(bus.isConnected(), "run under dbus-run-session with session-bus.conf");
    // a bus of the test's own: no file manager of the desktop answers here
    QVERIFY(!bus.interface()->isServiceRegistered(QString::fromLatin1(fileManagerService)));
    fileManager = std::make_unique<FileManagerStandIn>();
    for (const char *scheme : caughtSchemes)
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), &catcher, "open");
    QVERIFY(folder.isValid());
    // The files stay empty, as only their existence matters. The second name has a space and a
    // letter outside ASCII, so its URL must be encoded, to a%20b%C3%A9.txt.
    for (const char *name : {"a.txt", "a bé.txt"}) {
        QFile file(folder.filePath(QString::fromUtf8(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }

    page = std::make_unique<ReadyPage>();
    // The module is registered before the page loads, so it is there when the page's client
    // connects.
    page->add(new DesktopModule);
    QVERIFY(page->show());
}

void tst_DesktopModule::cleanupTestCase()
{
    // URL handlers apply to the whole process, so each scheme set in initTestCase is given back
    // here.
    for (const char *scheme : caughtSchemes)
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    page.reset();
    fileManager.reset();
}

void tst_DesktopModule::openUrl_data()
{
    // These rows also serve openUrlFromTheHost(), so a row added here must hold for the page's
    // request and for the host's call. Rows whose data is not a string are skipped there.
    QTest::addColumn<QString>("data"); // the request's data, as JSON
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("opened"); // what reached the desktop, if anything

    const QString refused =
        QStringLiteral(R"({"error":"data must be an http, https or mailto URL"})");
    QTest::newRow("https") << R"("https://example.com/a/b?c=d#e")"
                           << "{}"
                           << "https://example.com/a/b?c=d#e";
    QTest::newRow("http with a port") << R"("http://127.0.0.1:8080/")"
                                      << "{}"
                                      << "http://127.0.0.1:8080/";
    // Scheme and host are case-insensitive and QUrl stores both in lower case, hence the different
    // text in the last column.
    QTest::newRow("scheme in capitals") << R"("HTTPS://Example.com/")"
                                        << "{}"
                                        << "https://example.com/";
    QTest::newRow("mailto") << R"("mailto:ada@example.com?subject=Hi")"
                            << "{}"
                            << "mailto:ada@example.com?subject=Hi";
    // The body decodes to "attach=/etc/passwd", but that is text inside a value and not a field of
    // its own, so the URL passes. A check that decoded the query before splitting it into fields
    // would refuse this row. The escapes must also reach the desktop as they came.
    QTest::newRow("mailto with a subject and body")
        << R"("mailto:ada@example.com?subject=Hi%20there&body=attach%3D%2Fetc%2Fpasswd")"
        << "{}"
        << "mailto:ada@example.com?subject=Hi%20there&body=attach%3D%2Fetc%2Fpasswd";
    // The rule against encoded line breaks applies to mailto only; in a web address %0A is passed
    // on.
    QTest::newRow("https with an encoded line break") << R"("https://example.com/a%0Ab")"
                                                      << "{}"
                                                      << "https://example.com/a%0Ab";
    const QString attaches = QStringLiteral(R"({"error":"a mailto URL must not attach files"})");
    const QString breaks =
        QStringLiteral(R"({"error":"a mailto URL must not hold encoded line breaks"})");
    QTest::newRow("mailto attach")
        << R"("mailto:a@example.com?attach=/etc/passwd")" << attaches << "";
    // The field is found at any position in the query, not just the first, and whatever the case
    // of its letters.
    QTest::newRow("mailto Attachment after a subject")
        << R"("mailto:a@example.com?subject=Hi&Attachment=file:///etc/passwd")" << attaches << "";
    // %61 is "a", so the name decodes to "aTTACH": names have to be decoded and compared without
    // regard to case.
    QTest::newRow("mailto attach, its name encoded")
        << R"("mailto:a@example.com?%61TTACH=/etc/passwd")" << attaches << "";
    QTest::newRow("mailto attach without a value")
        << R"("mailto:a@example.com?attach")" << attaches << "";
    QTest::newRow("mailto %0A in the subject")
        << R"("mailto:a@example.com?subject=Hi%0ABcc:eve@example.com")" << breaks << "";
    QTest::newRow("mailto %0d in lower case")
        << R"("mailto:a@example.com?body=x%0dBcc:eve@example.com")" << breaks << "";
    // The raw string keeps the backslash, so it is JSON that turns \n into a real line feed. Such
    // a URL is malformed and gets the general refusal, not the one for encoded line breaks.
    QTest::newRow("mailto with a raw line feed")
        << R"("mailto:a@example.com?subject=Hi\nBcc:eve@example.com")" << refused << "";
    // The address is checked for line breaks too, not only the fields after the question mark.
    QTest::newRow("mailto %0D%0A in the address")
        << R"("mailto:a@example.com%0D%0ABcc:eve@example.com")" << breaks << "";
    // The prefix has 20 characters, so 32748 letters fill the URL up to exactly 32768, the longest
    // that is accepted. The next row adds one letter and is refused.
    const QString longest = QStringLiteral("https://example.com/") +
                            QString(32768 - int(qstrlen("https://example.com/")), QLatin1Char('a'));
    QTest::newRow("the longest URL") << jsLiteral(longest) << "{}" << longest;
    QTest::newRow("one character too long")
        << jsLiteral(longest + QLatin1Char('a'))
        << R"({"error":"the URL is longer than 32768 characters"})"
        << "";
    // 10 << 20 is 10485760 letters. The refusal must still arrive within the ten seconds that
    // raw() waits.
    QTest::newRow("a mailto URL of 10 MB")
        << jsLiteral(QStringLiteral("mailto:a@example.com?body=") +
                     QString(10 << 20, QLatin1Char('b')))
        << R"({"error":"the URL is longer than 32768 characters"})"
        << "";
    QTest::newRow("file") << R"("file:///etc/passwd")" << refused << "";
    QTest::newRow("file without slashes") << R"("file:/etc/passwd")" << refused << "";
    // The x delimiter is needed because the text itself holds a parenthesis followed by a quote,
    // which would end a plain raw string early.
    QTest::newRow("javascript") << R"x("javascript:alert(1)")x" << refused << "";
    QTest::newRow("data") << R"x("data:text/html,<script>alert(1)</script>")x" << refused << "";
    QTest::newRow("ftp") << R"("ftp://example.com/x")" << refused << "";
    QTest::newRow("custom scheme") << R"("korvel-test:run?cmd=rm")" << refused << "";
    QTest::newRow("about") << R"("about:blank")" << refused << "";
    QTest::newRow("relative path") << R"("/etc/passwd")" << refused << "";
    QTest::newRow("no scheme") << R"("example.com")" << refused << "";
    QTest::newRow("scheme-relative") << R"("//example.com/x")" << refused << "";
    // Without the slashes, example.com is parsed as a path, which leaves the URL without a host.
    QTest::newRow("https without host") << R"("https:example.com")" << refused << "";
    QTest::newRow("https empty host") << R"("https://")" << refused << "";
    QTest::newRow("mailto without address") << R"("mailto:")" << refused << "";
    // Surrounding space is not trimmed: the text must be a URL exactly as it stands.
    QTest::newRow("leading space") << R"(" https://example.com/")" << refused << "";
    QTest::newRow("space in the host") << R"("https://exa mple.com/")" << refused << "";
    QTest::newRow("unclosed IPv6 host") << R"("http://[::1/")" << refused << "";
    QTest::newRow("empty") << R"("")" << refused << "";
    QTest::newRow("not a string") << "42"
                                  << R"({"error":"data must be a string"})"
                                  << "";
    QTest::newRow("an object") << R"({"url":"https://example.com/"})"
                               << R"({"error":"data must be a string"})"
                               << "";
    QTest::newRow("missing") << "null"
                             << R"({"error":"data must be a string"})"
                             << "";
}

void tst_DesktopModule::openUrl()
{
    QFETCH(QString, data);
    QFETCH(QString, reply);
    QFETCH(QString, opened);

    // The catcher is shared by all rows, so what an earlier row opened must be dropped first.
    catcher.opened.clear();
    QCOMPARE(page->raw(desktopRequest(QStringLiteral("open-url"), data)), reply);
    // An empty column demands an empty list, so a refused row proves both the error reply and that
    // nothing reached the desktop.
    QCOMPARE(catcher.opened, opened.isEmpty() ? QStringList() : QStringList{opened});
}

void tst_DesktopModule::openUrlFromTheClient()
{
    catcher.opened.clear();
    // Both calls are started before either is checked; the separate tags keep their results apart.
    page->settle(QStringLiteral("web"),
                 QStringLiteral("client.desktop.openUrl('https://example.com/')"));
    page->settle(QStringLiteral("script"),
                 QStringLiteral("client.desktop.openUrl('javascript:1')"));
    KORVEL_TRY_COMPARE(page->state(QStringLiteral("script")), QStringLiteral("rejected"));
    // A success reply is {} without data, so the client's promise resolves with undefined.
    KORVEL_TRY_COMPARE(page->outcome(QStringLiteral("web")), QStringLiteral("undefined"));
    QCOMPARE(page->outcome(QStringLiteral("script")),
             QStringLiteral("data must be an http, https or mailto URL"));
    QCOMPARE(catcher.opened, QStringList{QStringLiteral("https://example.com/")});
}

// The host's own call takes the same checks as the page's request, on the same rows.
void tst_DesktopModule::openUrlFromTheHost_data()
{
    openUrl_data();
}

void tst_DesktopModule::openUrlFromTheHost()
{
    QFETCH(QString, data);
    QFETCH(QString, reply);
    QFETCH(QString, opened);

    // A row holds a bare JSON value, while QJsonDocument in Qt 5 parses only an array or an object
    // at the top level, hence the brackets. For example, 42 becomes [42], whose first item is a
    // number, and the row is skipped.
    const QJsonValue text = QJsonDocument::fromJson("[" + data.toUtf8() + "]").array().at(0);
    if (!text.isString())
        QSKIP("the host's call takes a URL");
    catcher.opened.clear();
    // Strict mode leaves a malformed text as an invalid URL, where the default tolerant mode would
    // try to repair it and so test something else. The call returns true for just those rows whose
    // page reply is {}.
    QCOMPARE(DesktopModule::openUrl(QUrl(text.toString(), QUrl::StrictMode)),
             reply == QLatin1String("{}"));
    QCOMPARE(catcher.opened, opened.isEmpty() ? QStringList() : QStringList{opened});
}

void tst_DesktopModule::reveal_data()
{
    // The path column is a JavaScript expression, quotes included, since reveal() pastes it into
    // the call; that is how one row can pass an array.
    QTest::addColumn<QString>("path"); // {dir} is the test folder
    QTest::addColumn<bool>("fileManagerServes");
    QTest::addColumn<FileManagerStandIn::Answer>("answer");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QStringList>("shown");  // what the file manager was asked to show
    QTest::addColumn<QStringList>("opened"); // the folders opened instead

    using Answer = FileManagerStandIn::Answer;
    const QStringList none;
    QTest::newRow("shown by the file manager")
        << "'{dir}/a.txt'" << true << Answer::Shown << "undefined"
        << strings({"file://{dir}/a.txt startup ''"}) << none;
    QTest::newRow("a name that needs encoding")
        << "'{dir}/a bé.txt'" << true << Answer::Shown << "undefined"
        << strings({"file://{dir}/a%20b%C3%A9.txt startup ''"}) << none;
    // The folder "sub" is never created, so this works only if the path is cleaned as text before
    // the file is looked up.
    QTest::newRow("a path to clean")
        << "'{dir}/sub/../a.txt'" << true << Answer::Shown << "undefined"
        << strings({"file://{dir}/a.txt startup ''"}) << none;
    QTest::newRow("no file manager: its folder opens")
        << "'{dir}/a.txt'" << false << Answer::Shown << "undefined" << none
        << strings({"file://{dir}"});
    // Both lists are filled here: the file manager gets the call first, and its error then leads
    // to opening the folder.
    QTest::newRow("the file manager fails: its folder opens")
        << "'{dir}/a.txt'" << true << Answer::Failure << "undefined"
        << strings({"file://{dir}/a.txt startup ''"}) << strings({"file://{dir}"});
    // the page learns nothing about the disk: the same answer, nothing shown
    QTest::newRow("a file that does not exist")
        << "'{dir}/secret.txt'" << true << Answer::Shown << "undefined" << none << none;
    QTest::newRow("relative") << "'a.txt'" << true << Answer::Shown
                              << "data must be an absolute path" << none << none;
    QTest::newRow("home shorthand")
        << "'~/a.txt'" << true << Answer::Shown << "data must be an absolute path" << none << none;
    // A file URL begins with its scheme and not with a slash, so it counts as a relative path.
    QTest::newRow("a file URL") << "'file://{dir}/a.txt'" << true << Answer::Shown
                                << "data must be an absolute path" << none << none;
    // The doubled backslash lets the page's JavaScript make the NUL. Cut off at that character,
    // the path would name a.txt, which exists, so it has to be refused as a whole.
    QTest::newRow("a NUL inside") << "'{dir}/a.txt\\u0000.png'" << true << Answer::Shown
                                  << "data must be an absolute path" << none << none;
    QTest::newRow("not a string") << "['{dir}/a.txt']" << true << Answer::Shown
                                  << "data must be a string" << none << none;
}

void tst_DesktopModule::reveal()
{
    QFETCH(QString, path);
    QFETCH(bool, fileManagerServes);
    QFETCH(FileManagerStandIn::Answer, answer);
    QFETCH(QString, outcome);
    QFETCH(QStringList, shown);
    QFETCH(QStringList, opened);

    const QString dir = folder.path();
    QVERIFY(fileManager->serve(fileManagerServes));
    fileManager->answer = answer;
    fileManager->shown.clear();
    catcher.opened.clear();
    // The row's name serves as the tag, so each row reads its own result and never one left in the
    // page by another.
    const QString tag = QString::fromUtf8(QTest::currentDataTag());
    page->settle(tag, QStringLiteral("client.desktop.reveal(%1)")
                          .arg(path.replace(QStringLiteral("{dir}"), dir)));
    KORVEL_TRY_VERIFY(page->state(tag) != QLatin1String("pending"));
    // For a rejected call this is the error's message; for a resolved one it is "undefined", even
    // when a folder was opened instead or the file does not exist.
    QCOMPARE(page->outcome(tag), outcome);
    QCOMPARE(fileManager->shown, shown.replaceInStrings(QStringLiteral("{dir}"), dir));
    QCOMPARE(catcher.opened, opened.replaceInStrings(QStringLiteral("{dir}"), dir));
}

void tst_DesktopModule::revealWithNothingToShowIt_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("exists");
    QTest::newRow("a file that exists") << "a.txt" << true;
    QTest::newRow("a file that does not exist") << "secret.txt" << false;
}

// Without a file manager or a program for folders, the page hears the same as when the file
// was shown; the host hears of the failure.
void tst_DesktopModule::revealWithNothingToShowIt()
{
    QFETCH(QString, name);
    QFETCH(bool, exists);

    const QString path = folder.filePath(name);
    // Checks the setup itself: a missing a.txt would make the first row test the same thing as the
    // second.
    QCOMPARE(QFileInfo::exists(path), exists);
    QVERIFY(fileManager->serve(false));
    // a handler that cannot be called: opening the folder fails
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "noSuchSlot");
    // The expectation must be in place before the request. Qt Test fails the row if the warning
    // does not come, so this also checks that the host is told. For a missing file no warning is
    // expected.
    if (exists)
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral(
                                               "^Korvel: DesktopModule could not show .*a\\.txt")));
    const QString tag = QString::fromUtf8(QTest::currentDataTag());
    page->settle(tag, QStringLiteral("client.desktop.reveal(%1)").arg(jsLiteral(path)));
    KORVEL_TRY_VERIFY(page->state(tag) != QLatin1String("pending"));
    // The working handler is put back before the checks, because a failed QCOMPARE returns at once
    // and would leave the broken one to later tests.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
    QCOMPARE(page->state(tag), QStringLiteral("resolved"));
    QCOMPARE(page->outcome(tag), QStringLiteral("undefined"));
}

void tst_DesktopModule::engineServesWhileTheFileManagerAnswers()
{
    QVERIFY(fileManager->serve(true));
    fileManager->answer = FileManagerStandIn::Answer::Held;
    fileManager->shown.clear();
    page->settle(QStringLiteral("held"),
                 QStringLiteral("client.desktop.reveal(%1)")
                     .arg(jsLiteral(folder.filePath(QStringLiteral("a.txt")))));
    KORVEL_TRY_COMPARE(fileManager->shown.size(), 1);
    page->settle(QStringLiteral("meanwhile"),
                 QStringLiteral("client.desktop.writeText('meanwhile')"));
    KORVEL_TRY_COMPARE(page->state(QStringLiteral("meanwhile")), QStringLiteral("resolved"));
    // The later request is done while the earlier one still waits, so the module does not block
    // the event loop for the file manager's reply.
    QCOMPARE(page->state(QStringLiteral("held")), QStringLiteral("pending"));
    fileManager->release();
    KORVEL_TRY_COMPARE(page->state(QStringLiteral("held")), QStringLiteral("resolved"));
    fileManager->answer = FileManagerStandIn::Answer::Shown;
}

void tst_DesktopModule::revealFromTheHost_data()
{
    QTest::addColumn<QString>("path"); // {dir} is the test folder
    QTest::addColumn<bool>("started");
    QTest::addColumn<QStringList>("shown"); // what the file manager was asked to show

    QTest::newRow("a file") << "{dir}/a bé.txt" << true
                            << strings({"file://{dir}/a%20b%C3%A9.txt startup ''"});
    QTest::newRow("a path to clean")
        << "{dir}/sub/../a.txt" << true << strings({"file://{dir}/a.txt startup ''"});
    QTest::newRow("a file that does not exist") << "{dir}/secret.txt" << false << QStringList();
    QTest::newRow("relative") << "a.txt" << false << QStringList();
    // The NUL is appended as a QChar, because a plain C string would end there and the row would
    // test an ordinary path.
    QString withNul = QStringLiteral("{dir}/a.txt");
    withNul.append(QChar(0)).append(QStringLiteral(".png"));
    QTest::newRow("a NUL inside") << withNul << false << QStringList();
}

// A native menu's action shows a file without the page.
void tst_DesktopModule::revealFromTheHost()
{
    QFETCH(QString, path);
    QFETCH(bool, started);
    QFETCH(QStringList, shown);

    const QString dir = folder.path();
    QVERIFY(fileManager->serve(true));
    fileManager->answer = FileManagerStandIn::Answer::Shown;
    fileManager->shown.clear();
    QCOMPARE(DesktopModule::reveal(path.replace(QStringLiteral("{dir}"), dir)), started);
    shown.replaceInStrings(QStringLiteral("{dir}"), dir);
    if (started)
        KORVEL_VERIFY(KorvelTest::waitFor([&] { return !fileManager->shown.isEmpty(); }));
    // the page's request after it, for a call that was refused nothing comes later
    const QString after = QString::fromUtf8(QTest::currentDataTag()) + QStringLiteral(" after");
    // A full round trip through the page keeps the event loop running, which gives a call that
    // should not have been made time to show up in the list.
    page->settle(after, QStringLiteral("client.desktop.writeText('after')"));
    KORVEL_VERIFY(
        KorvelTest::waitFor([&] { return page->state(after) == QLatin1String("resolved"); }));
    QCOMPARE(fileManager->shown, shown);
}

void tst_DesktopModule::clipboard_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("plain") << "copied";
    // The emoji takes two UTF-16 units, so this row also covers surrogate pairs on the way to the
    // clipboard and back.
    QTest::newRow("outside ASCII and lines") << "ünï 模块 😀\nline two";
    // An empty clipboard must read back as an empty string, and not as a missing value or an
    // error.
    QTest::newRow("empty") << "";
}

void tst_DesktopModule::clipboard()
{
    QFETCH(QString, text);

    const QString tag = QString::fromUtf8(QTest::currentDataTag());
    page->settle(tag, QStringLiteral("client.desktop.writeText(%1)").arg(jsLiteral(text)));
    KORVEL_TRY_COMPARE(page->state(tag), QStringLiteral("resolved"));
    QCOMPARE(QGuiApplication::clipboard()->text(), text);

    // Reading needs a recent user action, while the write above went through without one.
    KORVEL_VERIFY(give(UserInput::Click, page->view));
    page->settle(tag + QStringLiteral(" read"), QStringLiteral("client.desktop.readText()"));
    KORVEL_TRY_COMPARE(page->state(tag + QStringLiteral(" read")), QStringLiteral("resolved"));
    // outcome() gives the value as JSON, so "copied" comes back with its quotes and is compared
    // with the quoted literal.
    QCOMPARE(page->outcome(tag + QStringLiteral(" read")), jsLiteral(text));
}

void tst_DesktopModule::clipboardOfTheHost()
{
    DesktopModule::setClipboardText(QStringLiteral("from the host"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("from the host"));
    // The key press allows the read that follows; that the host set the text itself does not lift
    // this condition.
    KORVEL_VERIFY(give(UserInput::Key, page->view));
    QCOMPARE(readClipboard(), QStringLiteral(R"({"data":"from the host"})"));
    QCOMPARE(
        page->raw(desktopRequest(QStringLiteral("clipboard-write"), QStringLiteral("[\"x\"]"))),
        QStringLiteral(R"({"error":"data must be a string"})"));
    // A refused write must leave the clipboard as it was.
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("from the host"));
}

void tst_DesktopModule::clipboardReadNeedsAUserAction_data()
{
    QTest::addColumn<UserInput>("input");
    QTest::addColumn<bool>("onAnotherView");
    QTest::addColumn<bool>("required"); // setUserActionRequired
    QTest::addColumn<QString>("reply");

    const QString text = QStringLiteral(R"({"data":"copied elsewhere"})");
    const QString refused = QStringLiteral(R"({"error":"needs a user action"})");
    QTest::newRow("no input") << UserInput::None << false << true << refused;
    QTest::newRow("a click on the view") << UserInput::Click << false << true << text;
    QTest::newRow("a key on the view") << UserInput::Key << false << true << text;
    // Input counts for the view that received it: activity in one window must not open the
    // clipboard to a page in another.
    QTest::newRow("a click on another view") << UserInput::Click << true << true << refused;
    QTest::newRow("a key on another view") << UserInput::Key << true << true << refused;
    QTest::newRow("not required, no input") << UserInput::None << false << false << text;
}

void tst_DesktopModule::clipboardReadNeedsAUserAction()
{
    QFETCH(UserInput, input);
    QFETCH(bool, onAnotherView);
    QFETCH(bool, required);
    QFETCH(QString, reply);

    // Without a new module, the click of the row before would still count, as it may be less than
    // five seconds old.
    freshModule()->setUserActionRequired(required);
    std::unique_ptr<ReadyPage> other;
    if (onAnotherView) {
        other = std::make_unique<ReadyPage>();
        QVERIFY(other->show());
    }
    // writing needs none
    QCOMPARE(page->raw(
                 desktopRequest(QStringLiteral("clipboard-write"), QStringLiteral(R"("written")"))),
             QStringLiteral("{}"));
    QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("written"));
    // The host replaces the text that the page wrote, so a successful read shows what the
    // clipboard holds now and not an echo of the page's own write.
    QGuiApplication::clipboard()->setText(QStringLiteral("copied elsewhere"));
    KORVEL_VERIFY(give(input, other ? other->view : page->view));
    QCOMPARE(readClipboard(), reply);
}

// A user action counts for five seconds, as browsers' transient activation does; the test waits
// them out once.
void tst_DesktopModule::clipboardReadOnceTheUserActionHasPassed()
{
    freshModule();
    QGuiApplication::clipboard()->setText(QStringLiteral("copied elsewhere"));
    KORVEL_VERIFY(give(UserInput::Click, page->view));
    QElapsedTimer sinceClick;
    sinceClick.start();
    // This read shows that the click did count, so the refusal at the end comes from the time that
    // passed and not from a click that was lost.
    QCOMPARE(readClipboard(), QStringLiteral(R"({"data":"copied elsewhere"})"));
    // the module's clock started at the click, before this one
    while (!sinceClick.hasExpired(5000))
        QTest::qWait(int(5001 - sinceClick.elapsed()));
    QCOMPARE(readClipboard(), QStringLiteral(R"({"error":"needs a user action"})"));
}

// The classes with Q_OBJECT are defined in this .cpp, so their moc code has to be included below,
// after the definitions.
QTEST_MAIN(tst_DesktopModule)
#include "tst_desktopmodule.moc"
