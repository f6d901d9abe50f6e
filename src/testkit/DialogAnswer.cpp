#include "KorvelTest.h"

#include "waiting.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <deque>

namespace KorvelTest {

namespace detail {

// One answer held ready: what gives it to a dialog, and how that went.
struct ArmedAnswer
{
    // the kit's call that made it, for its failures
    QString call;
    // gives the answer to the dialog; returns why the dialog did not take it, empty when it did
    std::function<QString(QDialog *)> give;
    // true once a dialog has had it, or has gone before it could
    bool given = false;
    QString failure;
};

} // namespace detail

namespace {

using detail::ArmedAnswer;

QString quoted(const QString &text)
{
    return QLatin1Char('"') + text + QLatin1Char('"');
}

QString describe(const QDialog *dialog)
{
    return QStringLiteral("a %1 %2").arg(QString::fromLatin1(dialog->metaObject()->className()),
                                         quoted(dialog->windowTitle()));
}

bool isAnswerable(const QObject *object)
{
    return qobject_cast<const QFileDialog *>(object) || qobject_cast<const QMessageBox *>(object);
}

// Holds the answers ready and gives the first to each file dialog or message box as it shows,
// from a zero timer: it then runs in whichever event loop serves the dialog, the dialog's own
// exec() included. It watches the application only while it holds an answer.
class DialogWatch : public QObject
{
public:
    static DialogWatch &instance()
    {
        static QPointer<DialogWatch> watch;
        if (!watch)
            watch = new DialogWatch(qApp);
        return *watch;
    }

    void arm(const std::shared_ptr<ArmedAnswer> &answer)
    {
        if (armed.empty())
            qApp->installEventFilter(this);
        armed.push_back(answer);
    }

    // Takes \a answer back unless a dialog has had it; returns how many were held before it.
    std::size_t disarm(const ArmedAnswer *answer)
    {
        std::size_t before = 0;
        for (auto held = armed.begin(); held != armed.end(); ++held, ++before) {
            if (held->get() == answer) {
                armed.erase(held);
                break;
            }
        }
        if (armed.empty())
            qApp->removeEventFilter(this);
        return before;
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Show || !isAnswerable(watched) ||
            !static_cast<QWidget *>(watched)->isWindow() || armed.empty())
            return false;
        std::shared_ptr<ArmedAnswer> answer = armed.front();
        disarm(answer.get());
        const QPointer<QDialog> dialog = static_cast<QDialog *>(watched);
        const QString gone =
            describe(dialog) + QStringLiteral(" closed before the kit answered it");
        QTimer::singleShot(0, this, [answer, dialog, gone] {
            answer->failure = dialog ? answer->give(dialog) : gone;
            answer->given = true;
        });
        return false;
    }

private:
    using QObject::QObject;

    std::deque<std::shared_ptr<ArmedAnswer>> armed;
};

DialogAnswer arm(const QString &call, std::function<QString(QDialog *)> give)
{
    auto answer = std::make_shared<ArmedAnswer>();
    answer->call = call;
    answer->give = std::move(give);
    DialogWatch::instance().arm(answer);
    return DialogAnswer(answer);
}

// Rejects \a dialog, which could not take its answer, so that nothing waits on it; returns why.
QString refused(QDialog *dialog, const QString &why)
{
    dialog->reject();
    return why + QStringLiteral("; it was rejected");
}

// \a label as it reads, without the & of its mnemonic ("&&" is one &).
QString withoutMnemonic(const QString &label)
{
    QString plain;
    for (int i = 0; i < label.size(); ++i) {
        if (label.at(i) == QLatin1Char('&') && i + 1 < label.size())
            ++i;
        plain += label.at(i);
    }
    return plain;
}

QString clickButton(QDialog *dialog, const QString &button)
{
    auto *box = qobject_cast<QMessageBox *>(dialog);
    if (!box)
        return refused(dialog, describe(dialog) + QStringLiteral(" opened, not a QMessageBox"));
    QStringList labels;
    for (QAbstractButton *candidate : box->buttons()) {
        const QString label = withoutMnemonic(candidate->text());
        if (label == button) {
            candidate->click();
            return QString();
        }
        labels << label;
    }
    return refused(dialog,
                   describe(dialog) + QStringLiteral(" opened without a button %1 "
                                                     "(buttons: %2)")
                                          .arg(quoted(button), labels.join(QStringLiteral(", "))));
}

// Why \a paths are not what \a dialog can choose; empty when they are.
QString unfit(const QFileDialog &dialog, const QStringList &paths)
{
    const QFileDialog::FileMode mode = dialog.fileMode();
    const bool folder = mode == QFileDialog::Directory;
    const bool save = dialog.acceptMode() == QFileDialog::AcceptSave;
    if (paths.isEmpty() || (paths.size() > 1 && mode != QFileDialog::ExistingFiles))
        return QStringLiteral("it chooses %1, not %2 paths")
            .arg(mode == QFileDialog::ExistingFiles ? QStringLiteral("one or more files")
                                                    : QStringLiteral("one"),
                 QString::number(paths.size()));
    const QString where = QFileInfo(paths.first()).absolutePath();
    for (const QString &path : paths) {
        const QFileInfo info(path);
        if (info.isRelative())
            return quoted(path) + QStringLiteral(" is not an absolute path");
        if (folder != info.isDir() || (!save && !info.exists()))
            return quoted(path) + (folder ? QStringLiteral(" is not a folder")
                                          : QStringLiteral(" is not an existing file"));
        if (info.absolutePath() != where || path.contains(QLatin1Char('"')))
            return QStringLiteral("it chooses files of one folder, without \" in their names");
    }
    if (save && (!QFileInfo(where).isDir() || QFileInfo(paths.first()).isDir()))
        return quoted(paths.first()) + QStringLiteral(" is not a file in an existing folder");
    return QString();
}

// The file name box's text that chooses \a paths, all of one folder.
QString typedNames(const QStringList &paths)
{
    if (paths.size() == 1)
        return QFileInfo(paths.first()).fileName();
    QStringList names;
    for (const QString &path : paths)
        names << quoted(QFileInfo(path).fileName());
    return names.join(QLatin1Char(' '));
}

QString acceptFiles(QDialog *dialog, const QStringList &paths)
{
    auto *files = qobject_cast<QFileDialog *>(dialog);
    if (!files)
        return refused(dialog, describe(dialog) + QStringLiteral(" opened, not a QFileDialog"));
    const QString why = unfit(*files, paths);
    if (!why.isEmpty())
        return refused(dialog, describe(dialog) + QStringLiteral(" opened, but ") + why);
    // the widget dialog's own box for the name; the platform's dialogs have none
    auto *nameBox = files->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
    if (!nameBox)
        return refused(dialog, describe(dialog) + QStringLiteral(" opened as the platform's own "
                                                                 "dialog, which the kit cannot "
                                                                 "drive"));
    QStringList expected;
    for (const QString &path : paths)
        expected << QDir::cleanPath(path);
    QStringList chosen;
    const QMetaObject::Connection hearing =
        QObject::connect(files, &QFileDialog::filesSelected, files,
                         [&chosen](const QStringList &selected) { chosen = selected; });
    // A folder is chosen by going into it with the name box empty: selectFile() on a folder
    // goes to its parent and leaves the name in a box that has the focus, so the parent is chosen.
    const bool folder = files->fileMode() == QFileDialog::Directory;
    files->setDirectory(folder ? expected.first() : QFileInfo(expected.first()).absolutePath());
    nameBox->setText(folder ? QString() : typedNames(expected));
    // accept() is protected in QFileDialog; QDialog's is public and virtual
    static_cast<QDialog *>(files)->accept();
    QObject::disconnect(hearing);
    if (files->isVisible())
        return refused(dialog, describe(dialog) + QStringLiteral(" stayed open when accepted"));
    if (chosen != expected)
        return describe(dialog) + QStringLiteral(" answered %1 rather than %2")
                                      .arg(quoted(chosen.join(QStringLiteral("\", \""))),
                                           quoted(expected.join(QStringLiteral("\", \""))));
    return QString();
}

QString openDialogs()
{
    QStringList open;
    for (QWidget *window : QApplication::topLevelWidgets()) {
        auto *dialog = qobject_cast<QDialog *>(window);
        if (dialog && dialog->isVisible())
            open << describe(dialog);
    }
    return open.isEmpty() ? QStringLiteral("none") : open.join(QStringLiteral(", "));
}

} // namespace

DialogAnswer::DialogAnswer(std::shared_ptr<detail::ArmedAnswer> answer)
    : answer(std::move(answer))
{}

bool DialogAnswer::wait(int timeoutMs) const
{
    if (korvel::testkit::waitFor([this] { return answer->given; }, timeoutMs))
        return answer->failure.isEmpty() ||
               korvel::testkit::fail(answer->call + QStringLiteral(": ") + answer->failure);
    const std::size_t before = DialogWatch::instance().disarm(answer.get());
    const QString queue =
        before == 0
            ? QString()
            : QStringLiteral(" (behind %1 other answers held ready)").arg(QString::number(before));
    return korvel::testkit::fail(answer->call +
                                 QStringLiteral(": no dialog opened within %1 ms%2; open now: %3")
                                     .arg(QString::number(timeoutMs), queue, openDialogs()));
}

DialogAnswer acceptFileDialog(const QStringList &paths)
{
    return arm(QStringLiteral("acceptFileDialog [%1]")
                   .arg(paths.isEmpty() ? QString() : quoted(paths.join(QStringLiteral("\", \"")))),
               [paths](QDialog *dialog) { return acceptFiles(dialog, paths); });
}

DialogAnswer answerMessageBox(const QString &button)
{
    return arm(QStringLiteral("answerMessageBox ") + quoted(button),
               [button](QDialog *dialog) { return clickButton(dialog, button); });
}

DialogAnswer rejectDialog()
{
    return arm(QStringLiteral("rejectDialog"), [](QDialog *dialog) {
        dialog->reject();
        return QString();
    });
}

} // namespace KorvelTest
