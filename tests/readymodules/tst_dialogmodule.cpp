// The dialog module with real dialogs: Qt's own file dialog and message box, opened by a real
// page through korvel.js, driven with real key and mouse events on their shown widgets.

#include "echomodule.h"
#include "pagescript.h"
#include "readypage.h"
#include "trywait.h"

#include <DialogModule.h>
#include <EventModule.h>
#include <WebEngineView.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <algorithm>
#include <memory>

#include <signal.h>

namespace {

// The dialog of type T that is showing, if any.
template <typename T> T *shownDialog()
{
    // A dialog with a parent is still a window of its own, so it is in this list although its
    // parent is the page's window. The list also holds hidden widgets, hence the test for
    // visibility.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *dialog = qobject_cast<T *>(widget); dialog && dialog->isVisible())
            return dialog;
    }
    return nullptr;
}

// Polls shownDialog() until a dialog of type T is visible and returns null if none comes in time.
// Callers must test the result before they use it.
template <typename T> T *waitForDialog()
{
    T *dialog = nullptr;
    // The condition assigns as well as tests, so the pointer returned below is the very one that
    // ended the wait.
    if (!KorvelTest::waitFor([&dialog] { return (dialog = shownDialog<T>()) != nullptr; }, 10000))
        return nullptr;
    return dialog;
}

// Takes plain UTF-8 literals, so that a data row can list its button labels in braces.
QStringList strings(std::initializer_list<const char *> utf8)
{
    QStringList list;
    for (const char *text : utf8)
        list << QString::fromUtf8(text);
    return list;
}

// The button of \a dialog's button box that has \a role.
QPushButton *buttonOfRole(QWidget *dialog, QDialogButtonBox::ButtonRole role)
{
    // The search goes down through all descendants, because the button box sits inside the
    // dialog's layout or a nested widget. The result is null when no button has the role, and both
    // users of this function hand it straight to mouseClick, so the dialog must have such a
    // button.
    for (auto *box : dialog->findChildren<QDialogButtonBox *>()) {
        for (QAbstractButton *button : box->buttons()) {
            if (box->buttonRole(button) == role)
                return qobject_cast<QPushButton *>(button);
        }
    }
    return nullptr;
}

// How the user leaves a dialog.
enum class Leave { Accept, Cancel, Escape, CloseWindow };

// Accept and Cancel need a button of exactly AcceptRole or RejectRole. A Yes or No button has
// another role, which is why messageBoxes() comes here for Escape and CloseWindow only and clicks
// its buttons by label.
void leave(QDialog *dialog, Leave how)
{
    switch (how) {
    case Leave::Accept:
        QTest::mouseClick(buttonOfRole(dialog, QDialogButtonBox::AcceptRole), Qt::LeftButton);
        break;
    case Leave::Cancel:
        QTest::mouseClick(buttonOfRole(dialog, QDialogButtonBox::RejectRole), Qt::LeftButton);
        break;
    case Leave::Escape:
        QTest::keyClick(dialog, Qt::Key_Escape);
        break;
    case Leave::CloseWindow:
        dialog->close();
        break;
    }
}

// Counts the widgets made with \a window as their parent, as every dialog of the module is from
// its construction on: also those deleted again at once.
class WidgetsMade : public QObject
{
public:
    // Counting starts here, so the object has to exist before the request under test is sent. The
    // window does not own the filter; Qt removes it when this object is destroyed.
    explicit WidgetsMade(QWidget *window) { window->installEventFilter(this); }

    int count = 0;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // ChildAdded arrives while the child is still being constructed, when a cast to QDialog
        // would not work yet. Whether it is a widget at all is already known by then, so that is
        // all that is asked.
        if (event->type() == QEvent::ChildAdded &&
            static_cast<QChildEvent *>(event)->child()->isWidgetType())
            ++count;
        // The base class returns false, so the window still gets each event that was looked at
        // here.
        return QObject::eventFilter(watched, event);
    }
};

// \a length characters of \a unit, as a JSON string
QString jsonText(int length, QChar unit = QLatin1Char('x'))
{
    // The text is not escaped, so unit has to be a character that JSON allows as it stands, not a
    // quote, a backslash or a control character.
    return QLatin1Char('"') + QString(length, unit) + QLatin1Char('"');
}

// a JSON list of \a count texts of \a length characters
QString jsonTexts(int count, int length)
{
    QStringList texts;
    // The letters go round after z: text 0 is made of a, text 25 of z and text 26 of a again.
    // jsonTexts(3, 2) gives ["aa","bb","cc"], and a list of more than 26 texts has repeats.
    for (int i = 0; i < count; ++i)
        texts << jsonText(length, QChar(u'a' + i % 26));
    return QLatin1Char('[') + texts.join(QLatin1Char(',')) + QLatin1Char(']');
}

// How a document ends in the view.
enum class End { Reload, OtherDocument, RendererKilled };

} // namespace

// Needed for addColumn and QFETCH to carry the enums. The macro specialises a Qt template, so it
// has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Leave)
Q_DECLARE_METATYPE(End)

class tst_DialogModule : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds these slots by name and runs the tests in the order declared here, so moving a
    // line changes the order. initTestCase() and cleanupTestCase() run once, cleanup() after each
    // data row, and a slot ending in _data fills the table of the test it is named after.
    void initTestCase();
    void cleanupTestCase();
    void cleanup();
    void fileDialogs_data();
    void fileDialogs();
    void messageBoxes_data();
    void messageBoxes();
    void everyViewIsServedWhileADialogIsOpen();
    void abortClosesTheDialog();
    void newDocumentClosesTheDialogUnanswered();
    void badShapesGetAnError_data();
    void badShapesGetAnError();
    void inputIsBoundedBeforeAnyDialogExists_data();
    void inputIsBoundedBeforeAnyDialogExists();
    void picksAreWhatTheUserChose_data();
    void picksAreWhatTheUserChose();
    // last: a killed renderer may take the other view's along
    void picksEndWithTheDocument_data();
    void picksEndWithTheDocument();

private:
    // \a text with {dir} replaced by the test folder
    QString inFolder(QString text) const
    {
        // Works on its own copy of the text. A text without the placeholder, such as the answer
        // null, comes back unchanged, so callers can pass every expected value through here.
        return text.replace(QStringLiteral("{dir}"), folder.path());
    }

    // \a text with {picks} replaced by the folder of the picking cases
    QString inPicks(QString text) const
    {
        // A path without the placeholder stays as it is, which is how the relative path and the
        // empty path reach the module untouched.
        return text.replace(QStringLiteral("{picks}"), picks.path());
    }

    // Opens the dialog of \a call, types \a typed into its name and leaves it \a how; true once
    // the page has its answer.
    bool pick(const QString &call, const QString &typed, Leave how);
    // Replaces the page's document by a new one and waits until it has connected.
    bool newDocument(End how);

    std::unique_ptr<ReadyPage> page;
    std::unique_ptr<ReadyPage> other;
    // Kept so that the picking tests can ask isPicked() on the C++ side, without going through the
    // page.
    DialogModule *dialogs = nullptr;
    // Holds a.txt, b.txt, c.md and the folder sub. The destructor removes it with its contents.
    QTemporaryDir folder;
    // pics/ and its neighbours, with links into and out of it
    QTemporaryDir picks;
    // Numbers the tags under which the page keeps its results. Many data rows share one document,
    // so with a repeated tag a test could read the resolved state of an earlier row.
    int calls = 0;
};

// Makes the files first and then the two pages. The attribute set at the start matters beyond
// looks: the tests find the name field by its object name and click buttons in a QDialogButtonBox,
// and a native dialog offers neither.
void tst_DialogModule::initTestCase()
{
    // Qt's own widgets, the same on every desktop, rather than the platform's dialogs.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs);
    QVERIFY(folder.isValid());
    // Opening for writing is enough to create the empty files. They must exist, because a dialog
    // for opening files does not accept the name of a missing one.
    for (const char *name : {"a.txt", "b.txt", "c.md"}) {
        QFile file(folder.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    QVERIFY(QDir(folder.path()).mkdir(QStringLiteral("sub")));

    QVERIFY(picks.isValid());
    const QDir root(picks.path());
    // mkpath() makes the missing parents too, so the first entry also creates pics and
    // pics/nested. The name pics2 starts with the whole name pics, for the case that tells a
    // sibling from a child.
    for (const char *made : {"pics/nested/deep", "pics2", "outside", "files"})
        QVERIFY(root.mkpath(QString::fromLatin1(made)));
    for (const char *name : {"pics/a.jpg", "pics/nested/deep/b.jpg", "pics2/c.jpg",
                             "outside/secret.txt", "files/one.txt", "files/two.txt"}) {
        QFile file(root.filePath(QString::fromLatin1(name)));
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    // Each pair is the target and then the link. outside/gone.txt is never created, so
    // pics/dangling points to nothing, while outside/intoPics leads the other way, from outside to
    // a file in pics.
    const std::pair<const char *, const char *> links[] = {
        {"outside/secret.txt", "pics/escape"},
        {"outside", "pics/outsideDir"},
        {"outside/gone.txt", "pics/dangling"},
        {"pics/a.jpg", "outside/intoPics"},
    };
    // Both ends are made absolute, so a link does not depend on the working directory. The folders
    // that hold the links already exist at this point.
    for (const auto &[target, link] : links)
        QVERIFY(QFile::link(root.filePath(QString::fromLatin1(target)),
                            root.filePath(QString::fromLatin1(link))));

    // The module is built on the page's view and added before the page is shown.
    page = std::make_unique<ReadyPage>();
    dialogs = new DialogModule(page->view);
    page->add(dialogs);
    QVERIFY(page->show());
    // a second view, to be served while the first one's dialog is open
    other = std::make_unique<ReadyPage>();
    other->add(new EchoModule);
    other->window.move(700, 0);
    QVERIFY(other->show());
}

// The pages go here, before the members holding the temporary folders are destroyed along with the
// test object.
void tst_DialogModule::cleanupTestCase()
{
    other.reset();
    page.reset();
}

// A case that failed with its dialog open leaves the next one a module without a dialog.
void tst_DialogModule::cleanup()
{
    // File dialogs and message boxes both derive from QDialog, so one search finds either. The
    // QPointer turns null when the dialog is deleted, which lets the wait below tell deletion from
    // mere hiding.
    QPointer<QDialog> dialog = shownDialog<QDialog>();
    if (!dialog)
        return;
    // Ends the dialog as a user's cancel would instead of deleting it, so the module sees it
    // finish in the usual way.
    dialog->reject();
    KORVEL_TRY_VERIFY(!dialog);
}

// An empty typed leaves the name field as the dialog filled it, and an empty title is not
// compared. An empty startsIn means that the name field must be empty instead of a folder being
// checked. The answer is JSON text, so a path stands in quotes and a cancelled call gives null.
void tst_DialogModule::fileDialogs_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<Leave>("how");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("startsIn");

    const QString dir = QStringLiteral("{dir}");
    QTest::newRow("open a file") << "client.dialog.openFile({title: 'Pick one', folder: '{dir}'})"
                                 << "a.txt" << Leave::Accept << R"("{dir}/a.txt")"
                                 << "Pick one" << dir;
    // Several names are typed the way Qt's file dialog reads them, each in quotes with a space
    // between. The answer is then a JSON list in the same order.
    QTest::newRow("open several files")
        << "client.dialog.openFile({folder: '{dir}', multiple: true})"
        << R"("a.txt" "c.md")" << Leave::Accept << R"(["{dir}/a.txt","{dir}/c.md"])"
        << "" << dir;
    // The shape of the answer follows the option and not the number of files: with multiple set, a
    // single pick gives a list of one, so a page can loop over it either way.
    QTest::newRow("one of several is still a list")
        << "client.dialog.openFile({folder: '{dir}', multiple: true})"
        << "b.txt" << Leave::Accept << R"(["{dir}/b.txt"])"
        << "" << dir;
    QTest::newRow("with filters")
        << "client.dialog.openFile({folder: '{dir}', filters: ['Notes (*.md)', 'All (*)']})"
        << "c.md" << Leave::Accept << R"("{dir}/c.md")"
        << "" << dir;
    // A name is typed before the dialog is cancelled, which shows that what stands in the field
    // does not leak into the answer.
    QTest::newRow("cancelled") << "client.dialog.openFile({folder: '{dir}'})"
                               << "a.txt" << Leave::Cancel << "null"
                               << "" << dir;
    QTest::newRow("escape") << "client.dialog.openFile({folder: '{dir}'})"
                            << "a.txt" << Leave::Escape << "null"
                            << "" << dir;
    QTest::newRow("window closed") << "client.dialog.openFolder({folder: '{dir}'})"
                                   << "" << Leave::CloseWindow << "null"
                                   << "" << dir;
    QTest::newRow("open a folder") << "client.dialog.openFolder({title: 'Where?', folder: '{dir}'})"
                                   << "sub" << Leave::Accept << R"("{dir}/sub")"
                                   << "Where?" << dir;
    // Nothing is typed, so the suggested name has to be in the field already. No new.txt exists in
    // the folder, so Qt does not ask about overwriting.
    QTest::newRow("save under the suggested name")
        << "client.dialog.saveFile({folder: '{dir}', name: 'new.txt'})"
        << "" << Leave::Accept << R"("{dir}/new.txt")"
        << "" << dir;
    // The suggested name is cleared before typing, so the answer holds other.txt alone.
    QTest::newRow("save under a typed name")
        << "client.dialog.saveFile({folder: '{dir}', name: 'new.txt', filters: ['Text (*.txt)']})"
        << "other.txt" << Leave::Accept << R"("{dir}/other.txt")"
        << "" << dir;
    // A file's path as the folder would have the dialog pick that file for the user.
    QTest::newRow("a file as folder selects nothing")
        << "client.dialog.openFile({folder: '{dir}/a.txt'})"
        << "" << Leave::Cancel << "null"
        << ""
        << "";
    // Called with no argument at all, the dialog must still open, with an empty name field.
    QTest::newRow("no options") << "client.dialog.openFile()"
                                << "" << Leave::Escape << "null"
                                << ""
                                << "";
}

// Starts the call in the page, checks the dialog while the call is pending, works it like a user
// and then compares what the page was told.
void tst_DialogModule::fileDialogs()
{
    QFETCH(QString, call);
    QFETCH(QString, typed);
    QFETCH(Leave, how);
    QFETCH(QString, answer);
    QFETCH(QString, title);
    QFETCH(QString, startsIn);

    const QString tag = QString::number(++calls);
    page->settle(tag, inFolder(call));
    QPointer<QFileDialog> dialog = waitForDialog<QFileDialog>();
    QVERIFY(dialog);
    // Window modality blocks input to the parent window only, not to the whole application, so
    // windows of other views stay usable.
    QCOMPARE(dialog->windowModality(), Qt::WindowModal);
    QCOMPARE(dialog->parentWidget(), &page->window);
    // without a title of the page's, the dialog keeps Qt's
    if (!title.isEmpty())
        QCOMPARE(dialog->windowTitle(), title);
    // This is the object name that Qt gives the name field inside its own file dialog. The search
    // comes back empty if another kind of dialog is shown.
    auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    QVERIFY(name);
    // For the rows without a start folder the point is that nothing is selected beforehand: a file
    // passed as the folder must not turn up as the name to open.
    if (!startsIn.isEmpty())
        QCOMPARE(dialog->directory().absolutePath(), inFolder(startsIn));
    else
        QVERIFY(name->text().isEmpty());
    if (!typed.isEmpty()) {
        // Without the clear, the typed text would be mixed with a suggested name such as new.txt.
        name->setFocus();
        name->clear();
        QTest::keyClicks(name, typed);
    }
    // The call must still be unanswered here, so the answer compared below can only come from the
    // way the dialog is left.
    QCOMPARE(page->state(tag), QStringLiteral("pending"));

    leave(dialog, how);
    KORVEL_TRY_COMPARE(page->state(tag), QStringLiteral("resolved"));
    QCOMPARE(page->outcome(tag), inFolder(answer));
    // The QPointer is null only after the dialog has been deleted, so a dialog that was hidden but
    // kept would fail here.
    KORVEL_TRY_VERIFY(!dialog);
}

// When press is set, how is not used. When press is empty, Accept means the Return key and the
// other values go through leave(). The icon travels as an int and is compared as one.
void tst_DialogModule::messageBoxes_data()
{
    QTest::addColumn<QString>("options");
    QTest::addColumn<QStringList>("buttons"); // as shown, left to right
    QTest::addColumn<QString>("press");       // a button's label, or empty for how
    QTest::addColumn<Leave>("how");
    QTest::addColumn<QString>("answer");
    QTest::addColumn<int>("icon");

    // No kind and no buttons are given, so this row also fixes the defaults: the information icon
    // and a single OK.
    QTest::newRow("information") << "{title: 'Note', text: 'Saved.'}" << strings({"OK"}) << "OK"
                                 << Leave::Accept << R"("OK")" << int(QMessageBox::Information);
    // The answer is the label of the button as a string, not true or false, and it is the same
    // label the page would have given for a button of its own.
    QTest::newRow("question") << "{kind: 'question', text: 'Replace it?'}" << strings({"Yes", "No"})
                              << "No" << Leave::Accept << R"("No")" << int(QMessageBox::Question);
    QTest::newRow("own buttons in their order")
        << "{kind: 'warning', text: 'Unsaved', buttons: ['Save', 'Discard', 'Cancel']}"
        << strings({"Save", "Discard", "Cancel"}) << "Discard" << Leave::Accept << R"("Discard")"
        << int(QMessageBox::Warning);
    QTest::newRow("an ampersand is no shortcut")
        << "{buttons: ['Save & close']}" << strings({"Save && close"}) << "Save && close"
        << Leave::Accept << R"("Save & close")" << int(QMessageBox::Information);
    // Return goes to the box and not to a certain button, so the first button of the list has to
    // be the default one.
    QTest::newRow("enter presses the first")
        << "{kind: 'question', buttons: ['Keep', 'Drop']}" << strings({"Keep", "Drop"}) << ""
        << Leave::Accept << R"("Keep")" << int(QMessageBox::Question);
    // QMessageBox makes a lone button its escape button, so an answer taken from the clicked
    // button would be OK here. The page must get null to tell dismissal from consent.
    QTest::newRow("escape answers null, even with one button")
        << "{text: 'Done'}" << strings({"OK"}) << "" << Leave::Escape << "null"
        << int(QMessageBox::Information);
    QTest::newRow("closing the window answers null")
        << "{kind: 'question'}" << strings({"Yes", "No"}) << "" << Leave::CloseWindow << "null"
        << int(QMessageBox::Question);
}

void tst_DialogModule::messageBoxes()
{
    QFETCH(QString, options);
    QFETCH(QStringList, buttons);
    QFETCH(QString, press);
    QFETCH(Leave, how);
    QFETCH(QString, answer);
    QFETCH(int, icon);

    const QString tag = QString::number(++calls);
    page->settle(tag, QStringLiteral("client.dialog.message(%1)").arg(options));
    QPointer<QMessageBox> box = waitForDialog<QMessageBox>();
    QVERIFY(box);
    QCOMPARE(box->windowModality(), Qt::WindowModal);
    QCOMPARE(box->parentWidget(), &page->window);
    QCOMPARE(int(box->icon()), icon);
    QList<QAbstractButton *> shown = box->buttons();
    // buttons() does not promise the order on screen, so the buttons are sorted by their
    // horizontal position. Only then does the comparison below show that they stand in the order
    // the page asked for.
    std::sort(shown.begin(), shown.end(),
              [](QAbstractButton *a, QAbstractButton *b) { return a->x() < b->x(); });
    QStringList labels;
    for (QAbstractButton *button : shown)
        labels << button->text();
    QCOMPARE(labels, buttons);

    // labels and shown have the same order, so an index in one fits the other. press has to be
    // written as shown, with the doubled ampersand, or indexOf() gives -1.
    if (!press.isEmpty())
        QTest::mouseClick(shown.at(labels.indexOf(press)), Qt::LeftButton);
    else if (how == Leave::Accept)
        QTest::keyClick(box, Qt::Key_Return);
    else
        leave(box, how);
    KORVEL_TRY_COMPARE(page->state(tag), QStringLiteral("resolved"));
    QCOMPARE(page->outcome(tag), answer);
    KORVEL_TRY_VERIFY(!box);
}

// Checks three things while a save dialog is open: timers run, the other view gets answers, and
// the dialog's own page is answered with an error when it asks for a second dialog. Then it does
// the same for the other view during Qt's overwrite question.
void tst_DialogModule::everyViewIsServedWhileADialogIsOpen()
{
    // The ticks stand for the application's event loop: a dialog that blocked it would stop the
    // count.
    int ticks = 0;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, this, [&ticks] { ++ticks; });
    ticker.start(20);

    page->settle(
        QStringLiteral("save"),
        inFolder(QStringLiteral("client.dialog.saveFile({folder: '{dir}', name: 'a.txt'})")));
    QPointer<QFileDialog> dialog = waitForDialog<QFileDialog>();
    QVERIFY(dialog);
    // Taken once the dialog is open, so that ticks from before do not count. With 7 ticks here,
    // the check further down needs at least 11.
    const int ticksAtOpen = ticks;
    other->settle(QStringLiteral("meanwhile"),
                  QStringLiteral("client.request('echo', 'e', 'other')"));
    KORVEL_TRY_COMPARE(other->outcome(QStringLiteral("meanwhile")), QStringLiteral(R"("other")"));
    // the page of the dialog itself is served too, one dialog at a time
    page->settle(QStringLiteral("second"), QStringLiteral("client.dialog.message({text: 'x'})"));
    KORVEL_TRY_COMPARE(page->outcome(QStringLiteral("second")),
                       QStringLiteral("a dialog is already open"));
    KORVEL_TRY_VERIFY(ticks > ticksAtOpen + 3);

    // Saving over a.txt asks first, in a box of Qt's own that runs its own event loop from the
    // click; the views are still served from there.
    QString servedDuringConfirmation;
    QElapsedTimer asked;
    // The overwrite question runs inside the click, so the test cannot go on line by line while it
    // is shown. This timer does the work from within that nested loop: its first tick on a visible
    // box sends a request, later ticks look for the answer, and the last one clicks Yes.
    QTimer confirmer;
    connect(&confirmer, &QTimer::timeout, this, [&] {
        // The question is a child of the file dialog. The timer may fire before it exists or after
        // the dialog is gone, hence the tests for both.
        auto *confirmation = dialog ? dialog->findChild<QMessageBox *>() : nullptr;
        if (!confirmation || !confirmation->isVisible())
            return;
        // The elapsed timer is invalid until started, so it also serves as the mark that the
        // request has been sent, and the request goes out once.
        if (!asked.isValid()) {
            asked.start();
            other->view->page()->runJavaScript(
                QStringLiteral("settle('confirm', client.request('echo', 'e', 'confirming'))"));
            return;
        }
        // The result comes through a callback, so a tick usually sees what an earlier tick asked
        // for. Before the answer is there, the expression gives an empty string and the timer
        // keeps going.
        other->view->page()->runJavaScript(
            QStringLiteral("results.confirm && results.confirm.value"),
            [&servedDuringConfirmation](const QVariant &value) {
                servedDuringConfirmation = value.toString();
            });
        // After ten seconds without an answer the box is confirmed anyway. The test then fails on
        // the comparison further down instead of hanging in the box's loop.
        if (servedDuringConfirmation.isEmpty() && asked.elapsed() < 10000)
            return;
        // Stopped before the click, so that no later tick can click again while the box closes.
        confirmer.stop();
        QTest::mouseClick(buttonOfRole(confirmation, QDialogButtonBox::YesRole), Qt::LeftButton);
    });
    confirmer.start(50);
    // Runs from the event loop that the next wait spins, and returns only after the question has
    // been answered. With the dialog as context, the call is dropped if the dialog is deleted
    // first.
    QTimer::singleShot(0, dialog, [&dialog] { leave(dialog, Leave::Accept); });
    // The limit is longer than the ten seconds the confirmer waits, so there is time left for the
    // save to finish after it gives up.
    KORVEL_TRY_COMPARE_WITH_TIMEOUT(page->state(QStringLiteral("save")), QStringLiteral("resolved"),
                                    20000);
    QCOMPARE(servedDuringConfirmation, QStringLiteral(R"("confirming")"));
    QCOMPARE(page->outcome(QStringLiteral("save")), inFolder(QStringLiteral(R"("{dir}/a.txt")")));
}

void tst_DialogModule::abortClosesTheDialog()
{
    // The controller is stored on window because the call and the abort are separate scripts. It
    // takes the place of the window's own stop() in this document.
    page->js(QStringLiteral("window.stop = new AbortController()"));
    page->settle(QStringLiteral("aborted"),
                 QStringLiteral("client.dialog.openFolder({signal: stop.signal})"));
    QPointer<QFileDialog> dialog = waitForDialog<QFileDialog>();
    QVERIFY(dialog);
    // The abort comes from the page, with no user action: the dialog must disappear, and the call
    // must end as rejected, unlike a cancel, which resolves with null.
    page->js(QStringLiteral("stop.abort()"));
    KORVEL_TRY_VERIFY(!dialog);
    KORVEL_TRY_COMPARE(page->state(QStringLiteral("aborted")), QStringLiteral("rejected"));
    QVERIFY(page->outcome(QStringLiteral("aborted")).contains(QStringLiteral("aborted")));

    // the next dialog opens at once
    page->settle(QStringLiteral("next"), QStringLiteral("client.dialog.message({text: 'next'})"));
    // The module opens one dialog at a time, so this one can appear only if the aborted call has
    // given up its place.
    QPointer<QMessageBox> box = waitForDialog<QMessageBox>();
    QVERIFY(box);
    leave(box, Leave::Escape);
    KORVEL_TRY_COMPARE(page->outcome(QStringLiteral("next")), QStringLiteral("null"));
}

void tst_DialogModule::newDocumentClosesTheDialogUnanswered()
{
    page->settle(QStringLiteral("stale"),
                 inFolder(QStringLiteral("client.dialog.openFile({folder: '{dir}'})")));
    QPointer<QFileDialog> dialog = waitForDialog<QFileDialog>();
    QVERIFY(dialog);
    // Set up before the reload, so that the signal cannot be missed.
    QSignalSpy loaded(page->view, &WebEngineView::loadFinished);
    page->view->reload();
    // the user cannot pick a file for the document that comes next
    KORVEL_TRY_VERIFY(!dialog);
    KORVEL_TRY_COMPARE_WITH_TIMEOUT(loaded.count(), 1, 20000);
    // The end of loading does not mean that the page's script has connected, so its own flag is
    // awaited as well.
    KORVEL_TRY_COMPARE_WITH_TIMEOUT(page->js(QStringLiteral("window.ready === true")),
                                    QVariant(true), 20000);
    // The new document starts with results of its own and must hold nothing under the old tag.
    QCOMPARE(page->js(QStringLiteral("typeof results.stale")).toString(),
             QStringLiteral("undefined"));
}

void tst_DialogModule::badShapesGetAnError_data()
{
    QTest::addColumn<QString>("request");
    QTest::addColumn<QString>("reply");

    // data is pasted in as raw JSON, so a row can give it any shape. The title row sends
    // {"module":"dialog","event":"open-file","data":{"title":7},"id":1} and expects
    // {"error":"title must be a string"}.
    const auto row = [](const char *name, const char *event, const char *data, const char *error) {
        QTest::newRow(name) << QStringLiteral(
                                   R"({"module":"dialog","event":"%1","data":%2,"id":1})")
                                   .arg(QString::fromUtf8(event), QString::fromUtf8(data))
                            << QStringLiteral(R"({"error":"%1"})").arg(QString::fromUtf8(error));
    };
    row("data not an object", "open-file", R"("/etc")", "data must be an object");
    row("data a list", "message", "[1]", "data must be an object");
    row("title not a string", "open-file", R"({"title":7})", "title must be a string");
    row("folder not a string", "open-folder", R"({"folder":{"path":"/"}})",
        "folder must be a string");
    row("filters a string", "open-file", R"({"filters":"*.txt"})",
        "filters must be a list of texts");
    // The longer raw string delimiter is needed because the filter contains a closing bracket
    // followed by a quote, which would end a plain one.
    row("filter not a string", "save-file", R"x({"filters":["Text (*.txt)",3]})x",
        "filters must be a list of texts");
    row("empty filter", "open-file", R"({"filters":[""]})", "filters must be a list of texts");
    row("multiple not a boolean", "open-file", R"({"multiple":1})",
        "multiple must be true or false");
    row("name with a folder", "save-file", R"({"name":"../../.bashrc"})",
        "name must be a file name");
    row("name an absolute path", "save-file", R"({"name":"/etc/passwd"})",
        "name must be a file name");
    // JSON turns the doubled backslash into one, so the name is ..\x. It is refused on every
    // system, also where a backslash is an ordinary character in a file name.
    row("name a backslash path", "save-file", R"({"name":"..\\x"})", "name must be a file name");
    row("name dot dot", "save-file", R"({"name":".."})", "name must be a file name");
    row("unknown kind", "message", R"({"kind":"critical"})",
        "kind must be information, warning or question");
    row("buttons not a list", "message", R"({"buttons":"OK"})", "buttons must be a list of texts");
    row("empty button", "message", R"({"buttons":["OK",""]})", "buttons must be a list of texts");
    row("text not a string", "message", R"({"text":["a"]})", "text must be a string");
    // This row and the next are written out in full because they change the request around the
    // data, which the helper keeps fixed.
    QTest::newRow("no id") << R"({"module":"dialog","event":"open-file"})"
                           << R"({"error":"request has no id"})";
    QTest::newRow("unknown event") << R"({"module":"dialog","event":"open","id":2})"
                                   << R"({"error":"open have not any handler"})";
}

void tst_DialogModule::badShapesGetAnError()
{
    QFETCH(QString, request);
    QFETCH(QString, reply);

    // shownDialog() sees only what is visible at the moment it is asked. The counter, set up
    // before the request, also covers what came and went in between.
    WidgetsMade made(&page->window);
    QCOMPARE(page->raw(request), reply);
    // A dialog that the request opened would be open once the page has answered again.
    QCOMPARE(page->js(QStringLiteral("true")), QVariant(true));
    QVERIFY(!shownDialog<QDialog>());
    QCOMPARE(made.count, 0);
}

// Most limits come as a pair of rows, one exactly at the limit, which must open a dialog, and one
// just past it, which must be refused with the given error.
void tst_DialogModule::inputIsBoundedBeforeAnyDialogExists_data()
{
    QTest::addColumn<QString>("event");
    QTest::addColumn<QString>("data");
    QTest::addColumn<QString>("error"); // empty when the dialog opens

    const auto row = [](const char *name, const char *event, const QString &data,
                        const char *error = "") {
        QTest::newRow(name) << QString::fromLatin1(event) << data << QString::fromUtf8(error);
    };
    // Builds data with a single member: text and "x" give {"text":"x"}. The value must already be
    // JSON.
    const auto member = [](const char *name, const QString &value) {
        return QStringLiteral(R"({"%1":%2})").arg(QLatin1String(name), value);
    };
    row("text at its limit", "message", member("text", jsonText(65536)));
    // counted in characters, not in the bytes of their UTF-8
    row("text of two-byte characters at its limit", "message",
        member("text", jsonText(65536, QChar(0xe9))));
    row("text over its limit", "message", member("text", jsonText(65537)),
        "text is longer than 65536 characters");
    // 10 << 20 is 10485760 characters, one byte each in UTF-8.
    row("a 10 MiB text", "message", member("text", jsonText(10 << 20)),
        "text is longer than 65536 characters");
    row("message title at its limit", "message", member("title", jsonText(1024)));
    row("message title over its limit", "message", member("title", jsonText(1025)),
        "title is longer than 1024 characters");
    row("file dialog title over its limit", "open-folder", member("title", jsonText(1025)),
        "title is longer than 1024 characters");
    // Both limits at once: eight labels of 256 characters each.
    row("buttons at their limit", "message", member("buttons", jsonTexts(8, 256)));
    row("a button more", "message", member("buttons", jsonTexts(9, 1)),
        "buttons has more than 8 texts");
    row("3000 buttons", "message", member("buttons", jsonTexts(3000, 1)),
        "buttons has more than 8 texts");
    row("a button's label over its limit", "message",
        member("buttons", QStringLiteral(R"(["OK",%1])").arg(jsonText(257))),
        "buttons has a text longer than 256 characters");
    // As above, 32 filters of 1024 characters each. The letters repeat after the 26th, so equal
    // filters are accepted too.
    row("filters at their limit", "open-file", member("filters", jsonTexts(32, 1024)));
    row("a filter more", "save-file", member("filters", jsonTexts(33, 1)),
        "filters has more than 32 texts");
    row("a filter over its limit", "open-file", member("filters", jsonTexts(1, 1025)),
        "filters has a text longer than 1024 characters");
    // every file of the folder shown is matched with each pattern of the filter selected
    row("filter words and wildcards at their limit", "open-file",
        member(
            "filters",
            QStringLiteral(R"x(["Many (%1*a*b?c?)"])x").arg(QStringLiteral("*.x ").repeated(30))));
    // The name counts as a word: Many, 31 times *.x and *.y make 33. The row before has Many, 30
    // times *.x and one last pattern, which makes 32 and passes.
    row("a filter of too many words", "open-file",
        member("filters",
               QStringLiteral(R"x(["Many (%1*.y)"])x").arg(QStringLiteral("*.x ").repeated(31))),
        "filters has a text of more than 32 words");
    // *a*b*c?d? has three stars and two question marks, five wildcards in one pattern. The
    // accepted *a*b?c? has four. The count is per pattern, so *.txt beside it does not matter.
    row("a pattern of too many wildcards", "save-file",
        member("filters", QStringLiteral(R"x(["All (*.txt *a*b*c?d?)"])x")),
        "filters has a pattern of more than 4 wildcards");
    // The slash and 4095 letters make 4096 characters. No such folder exists, and the dialog must
    // open all the same.
    row("folder at its limit", "open-folder",
        member("folder", QStringLiteral("\"/%1\"").arg(QString(4095, QLatin1Char('x')))));
    row("folder over its limit", "open-file", member("folder", jsonText(4097)),
        "folder is longer than 4096 characters");
    row("name at its limit", "save-file", member("name", jsonText(255)));
    row("name over its limit", "save-file", member("name", jsonText(256)),
        "name is longer than 255 characters");
    // letters written right to left are a name like any other
    row("name in a right-to-left script", "save-file",
        QString::fromUtf8(R"({"name":"تقرير سنوي.txt"})"));
    // The raw string leaves the escape for the JSON parser to decode. Shown with the override in
    // effect, this name would read evilexe.txt although it ends in .exe.
    row("a type spoofed by a right-to-left override", "save-file",
        QStringLiteral(R"({"name":"evil\u202Etxt.exe"})"),
        "name has a control or text direction character");
    // every control character (C0, DEL, C1) and every mark or override of text direction
    QList<int> refused = {0x7f, 0x80, 0x85, 0x9f, 0x061c, 0x200e, 0x200f};
    // Samples of C0: both its ends, 0x00 and 0x1f, with tab, line feed and escape among those
    // between.
    for (int code : {0x00, 0x01, 0x09, 0x0a, 0x1b, 0x1f})
        refused << code;
    // The embeddings and overrides with the character that ends them, five in a row; the next loop
    // adds the four isolate characters.
    for (int code = 0x202a; code <= 0x202e; ++code)
        refused << code;
    for (int code = 0x2066; code <= 0x2069; ++code)
        refused << code;
    for (int code : refused) {
        const QString hex = QStringLiteral("%1").arg(code, 4, 16, QLatin1Char('0'));
        QTest::newRow(qPrintable(QStringLiteral("name with U+") + hex.toUpper()))
            << QStringLiteral("save-file") << QStringLiteral(R"({"name":"a\u%1b.txt"})").arg(hex)
            << QStringLiteral("name has a control or text direction character");
    }
}

// Refused input is sent as a raw request and must leave no widget behind. Accepted input goes
// through the client, opens its dialog and is then dismissed.
void tst_DialogModule::inputIsBoundedBeforeAnyDialogExists()
{
    QFETCH(QString, event);
    QFETCH(QString, data);
    QFETCH(QString, error);

    WidgetsMade made(&page->window);
    if (!error.isEmpty()) {
        QCOMPARE(page->raw(QStringLiteral(R"({"module":"dialog","event":"%1","data":%2,"id":1})")
                               .arg(event, data)),
                 QStringLiteral(R"({"error":"%1"})").arg(error));
        QCOMPARE(made.count, 0);
        return;
    }
    // The regular expression turns open-file into openFile and leaves message as it is, so one
    // column serves both the raw event and the client's call.
    const QString tag = QString::number(++calls);
    // the client's call of the same name, camel-cased
    page->settle(tag, QStringLiteral("client.dialog['%1'.replace(/-(.)/g, (_, c) => "
                                     "c.toUpperCase())](%2)")
                          .arg(event, data));
    QPointer<QDialog> dialog = waitForDialog<QDialog>();
    QVERIFY(dialog);
    QCOMPARE(page->state(tag), QStringLiteral("pending"));
    // Works for both kinds of dialog, and for either the page must get null.
    dialog->reject();
    KORVEL_TRY_COMPARE(page->outcome(tag), QStringLiteral("null"));
    KORVEL_TRY_VERIFY(!dialog);
}

// False means that no dialog came up or that the call was not resolved in time. A cancelled dialog
// counts as true, because the page then gets its answer too, namely null.
bool tst_DialogModule::pick(const QString &call, const QString &typed, Leave how)
{
    const QString tag = QString::number(++calls);
    page->settle(tag, inPicks(call));
    QPointer<QFileDialog> dialog = waitForDialog<QFileDialog>();
    if (!dialog)
        return false;
    if (!typed.isEmpty()) {
        auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
        name->setFocus();
        name->clear();
        QTest::keyClicks(name, typed);
    }
    leave(dialog, how);
    return KorvelTest::waitFor([&] { return page->state(tag) == QLatin1String("resolved"); },
                               10000);
}

bool tst_DialogModule::newDocument(End how)
{
    const QUrl start(QStringLiteral("qrc:///client/page.html"));
    // Both spies exist before anything is done to the page, so neither signal can slip by.
    QSignalSpy gone(page->view->page(), &QWebEnginePage::renderProcessTerminated);
    QSignalSpy loaded(page->view, &WebEngineView::loadFinished);
    switch (how) {
    case End::Reload:
        page->view->reload();
        break;
    case End::OtherDocument:
        // The query makes it another document of the same origin, loaded by navigation and not by
        // a reload.
        page->view->load(QUrl(start.toString() + QStringLiteral("?next")));
        break;
    case End::RendererKilled:
        // SIGKILL cannot be caught, so the renderer gets no chance to announce its end. The view
        // is used again only after Qt has reported the process as gone.
        if (::kill(pid_t(page->view->page()->renderProcessPid()), SIGKILL) != 0 ||
            !gone.wait(20000))
            return false;
        // nothing may be picked for the document that comes when the host loads one again
        if (dialogs->isPicked(picks.path() + QStringLiteral("/pics")))
            return false;
        page->view->load(start);
        break;
    }
    // The load is awaited first because the old document has window.ready set as well, and asking
    // too early could take its answer for the new one's.
    return loaded.wait(20000) &&
           KorvelTest::waitFor(
               [this] { return page->js(QStringLiteral("window.ready === true")).toBool(); },
               20000);
}

void tst_DialogModule::picksAreWhatTheUserChose_data()
{
    QTest::addColumn<QString>("call");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<Leave>("how");
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("picked");

    // The user picks pics in each of these rows; only the path asked about afterwards differs.
    const auto folderPick = [](const char *name, const QString &path, bool picked) {
        QTest::newRow(name) << "client.dialog.openFolder({folder: '{picks}'})"
                            << "pics" << Leave::Accept << path << picked;
    };
    const QString pics = QStringLiteral("{picks}/pics");
    folderPick("folder: the folder", pics, true);
    folderPick("folder: the folder ending with a slash", pics + QLatin1Char('/'), true);
    folderPick("folder: a file in it", pics + QStringLiteral("/a.jpg"), true);
    folderPick("folder: a nested file", pics + QStringLiteral("/nested/deep/b.jpg"), true);
    folderPick("folder: a missing file in it, as a save target", pics + QStringLiteral("/new.jpg"),
               true);
    folderPick("folder: a file in a missing folder in it", pics + QStringLiteral("/new/n.jpg"),
               true);
    // nested/.. leads back to pics, so the path ends at pics/a.jpg. Two dots alone are no reason
    // to refuse.
    folderPick("folder: a .. that stays inside", pics + QStringLiteral("/nested/../a.jpg"), true);
    // real paths: the file that the path names is in the folder
    folderPick("folder: a link outside to a file inside",
               QStringLiteral("{picks}/outside/intoPics"), true);
    // The path starts with the same characters as the picked folder, so comparing text without
    // regard to the slash would let it through.
    folderPick("folder: a sibling of the same prefix", QStringLiteral("{picks}/pics2/c.jpg"),
               false);
    folderPick("folder: the sibling folder", QStringLiteral("{picks}/pics2"), false);
    folderPick("folder: its parent", QStringLiteral("{picks}"), false);
    // Resolves to outside/secret.txt beside pics, although the text starts with the picked folder.
    folderPick("folder: a .. out of it", pics + QStringLiteral("/../outside/secret.txt"), false);
    // missing/.. leads back to pics and the second .. leaves it. As missing does not exist, the
    // file system cannot resolve this path, and it must still be refused.
    folderPick("folder: a .. out through a missing folder",
               pics + QStringLiteral("/missing/../../outside/secret.txt"), false);
    folderPick("folder: a link inside to a file outside", pics + QStringLiteral("/escape"), false);
    folderPick("folder: a file outside through a link inside",
               pics + QStringLiteral("/outsideDir/secret.txt"), false);
    // the system reads outsideDir/.. as the folder that holds outside/, not as pics/
    folderPick("folder: a .. after a link inside to outside",
               pics + QStringLiteral("/outsideDir/../files/one.txt"), false);
    // writing to it would create the file outside
    folderPick("folder: a dangling link inside to outside", pics + QStringLiteral("/dangling"),
               false);
    // a NUL cuts the path short for the C library: there it names outside/secret.txt
    folderPick("folder: a NUL in the path",
               QStringLiteral("{picks}/outside/secret.txt") + QChar(0) +
                   QStringLiteral("/../../pics/a.jpg"),
               false);
    // Has no placeholder, so it stays relative; it is refused although a picked folder holds a
    // file of that name.
    folderPick("folder: a relative path", QStringLiteral("pics/a.jpg"), false);
    folderPick("folder: no path", QString(), false);
    // The folder's name is typed and then the dialog is cancelled, so having named it must not
    // count as picking it.
    QTest::newRow("folder: cancelled") << "client.dialog.openFolder({folder: '{picks}'})"
                                       << "pics" << Leave::Cancel << pics << false;

    const auto filePick = [](const char *name, const QString &path, bool picked) {
        QTest::newRow(name) << "client.dialog.openFile({folder: '{picks}/files'})"
                            << "one.txt" << Leave::Accept << path << picked;
    };
    filePick("file: the file", QStringLiteral("{picks}/files/one.txt"), true);
    filePick("file: its sibling", QStringLiteral("{picks}/files/two.txt"), false);
    filePick("file: its folder", QStringLiteral("{picks}/files"), false);
    // A picked file covers itself only. Unlike a picked folder, it takes nothing below it along.
    filePick("file: a path under it", QStringLiteral("{picks}/files/one.txt/x"), false);
    // Asks about the second name, so a module that kept just the first of the list would fail.
    QTest::newRow("file: the second of several")
        << "client.dialog.openFile({folder: '{picks}/files', multiple: true})"
        << R"("one.txt" "two.txt")" << Leave::Accept << "{picks}/files/two.txt" << true;
    QTest::newRow("file: escape") << "client.dialog.openFile({folder: '{picks}/files'})"
                                  << "one.txt" << Leave::Escape << "{picks}/files/one.txt" << false;

    const auto savePick = [](const char *name, const QString &path, bool picked) {
        QTest::newRow(name) << "client.dialog.saveFile({folder: '{picks}/files', name: 'new.txt'})"
                            << "" << Leave::Accept << path << picked;
    };
    // The file does not exist yet, since the dialog only names it, and it must count as picked so
    // that it can be created.
    savePick("save: the file to be", QStringLiteral("{picks}/files/new.txt"), true);
    savePick("save: a file beside it", QStringLiteral("{picks}/files/one.txt"), false);
    savePick("save: its folder", QStringLiteral("{picks}/files"), false);
    QTest::newRow("save: cancelled")
        << "client.dialog.saveFile({folder: '{picks}/files', name: 'new.txt'})"
        << "" << Leave::Cancel << "{picks}/files/new.txt" << false;
}

void tst_DialogModule::picksAreWhatTheUserChose()
{
    QFETCH(QString, call);
    QFETCH(QString, typed);
    QFETCH(Leave, how);
    QFETCH(QString, path);
    QFETCH(bool, picked);

    // each case in a document of its own, which starts with nothing picked
    QVERIFY(newDocument(End::Reload));
    // Asked before the pick as well, so a true afterwards comes from this row's dialog and not
    // from an earlier one.
    QVERIFY(!dialogs->isPicked(inPicks(path)));
    QVERIFY(pick(call, typed, how));
    QCOMPARE(dialogs->isPicked(inPicks(path)), picked);
}

void tst_DialogModule::picksEndWithTheDocument_data()
{
    QTest::addColumn<End>("how");

    QTest::newRow("reload") << End::Reload;
    QTest::newRow("another document of the origin") << End::OtherDocument;
    QTest::newRow("renderer killed") << End::RendererKilled;
}

// Picks a folder, ends the document in the given way and expects both the folder and a file in it
// to be forgotten. The row with the killed renderer is also checked inside newDocument(), between
// the end of the process and the next load.
void tst_DialogModule::picksEndWithTheDocument()
{
    QFETCH(End, how);

    QVERIFY(pick(QStringLiteral("client.dialog.openFolder({folder: '{picks}'})"),
                 QStringLiteral("pics"), Leave::Accept));
    const QString file = inPicks(QStringLiteral("{picks}/pics/a.jpg"));
    // Without this check, the refusals below would also pass if the pick had never been recorded.
    QVERIFY(dialogs->isPicked(file));
    QVERIFY(newDocument(how));
    QVERIFY(!dialogs->isPicked(file));
    QVERIFY(!dialogs->isPicked(inPicks(QStringLiteral("{picks}/pics"))));
}

// Writes a main() that creates the QApplication and runs the tests. The class with Q_OBJECT is
// defined in this source file, so moc's output has to be included after it.
QTEST_MAIN(tst_DialogModule)
#include "tst_dialogmodule.moc"
