#include "DialogModule.h"

#include "../view/realpath.h"
#include "WebEngineView.h"
#include "requestdata.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

#include <algorithm>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

using korvel::BadData;
using nlohmann::json;

namespace {

// What a real dialog needs, and no more: the widgets lay out whatever they are given on the GUI
// thread, where a longer text or list stops every view while it lasts. Lengths in characters as
// QString counts them, which is what the widgets work on.
constexpr int maxTitleLength = 1024;
constexpr int maxTextLength = 65536;
constexpr int maxKindLength = 32;
constexpr int maxButtons = 8;
constexpr int maxButtonLength = 256;
constexpr int maxFilters = 32;
constexpr int maxFilterLength = 1024;
// The dialog matches every file of the folder shown with each word of the selected filter, its
// wildcards backtracking: in a folder of 1400 files on Qt 5, 200 patterns hold the GUI thread for
// 9 seconds, one pattern of 1000 "*" for 21.
constexpr int maxFilterWords = 32;
constexpr int maxPatternWildcards = 4;
// PATH_MAX and NAME_MAX of Linux, in characters rather than bytes
constexpr int maxFolderLength = 4096;
constexpr int maxNameLength = 255;

// How the module reads the user's choice from a dialog once it has finished.
using Answer = std::function<json(int result)>;

// A dialog made for one request, not yet shown.
struct Prepared
{
    std::unique_ptr<QDialog> dialog;
    Answer answer;
};

// What the page asked of a file dialog, read and checked before the dialog exists.
struct FileRequest
{
    std::string event;
    QString title;
    QString folder;
    QStringList filters;
    bool multiple = false;
    QString name;
};

// What the page asked of a message box, read and checked before the box exists.
struct MessageRequest
{
    QMessageBox::Icon icon = QMessageBox::Information;
    QString title;
    QString text;
    QStringList buttons;
};

// Starts the dialog in \a folder only when that is a folder: a file's path there would have the
// dialog select that file for the user.
void startIn(QFileDialog &dialog, const QString &folder)
{
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        dialog.setDirectory(folder);
}

// A character that would hide what a file name is: a control character (a NUL cuts the chosen
// path short) or a mark, embedding, override or isolate of text direction, with which
// "evil\u202Etxt.exe" shows as "evilexe.txt".
bool disguisesName(QChar c)
{
    const char16_t unit = c.unicode();
    return c.category() == QChar::Other_Control || unit == 0x061c || unit == 0x200e ||
           unit == 0x200f || (unit >= 0x202a && unit <= 0x202e) ||
           (unit >= 0x2066 && unit <= 0x2069);
}

// A suggested name of the file to save; a path in it would point the dialog at another folder.
QString fileNameMember(const json &options)
{
    const QString name = korvel::stringMember(options, "name", maxNameLength);
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name == QLatin1String(".") || name == QLatin1String(".."))
        throw BadData("name must be a file name");
    if (std::any_of(name.cbegin(), name.cend(), disguisesName))
        throw BadData("name has a control or text direction character");
    return name;
}

// Refuses a name filter that a folder of many files would take long to be matched with.
void checkFilter(const QString &filter)
{
    const QStringList words = filter.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.size() > maxFilterWords)
        throw BadData("filters has a text of more than " + std::to_string(maxFilterWords) +
                      " words");
    for (const QString &word : words) {
        if (word.count(QLatin1Char('*')) + word.count(QLatin1Char('?')) > maxPatternWildcards)
            throw BadData("filters has a pattern of more than " +
                          std::to_string(maxPatternWildcards) + " wildcards");
    }
}

QStringList filtersMember(const json &options)
{
    const QStringList filters =
        korvel::stringListMember(options, "filters", maxFilters, maxFilterLength);
    std::for_each(filters.cbegin(), filters.cend(), checkFilter);
    return filters;
}

// The members that \a event reads; the others are not looked at.
FileRequest fileRequest(const std::string &event, const json &options)
{
    FileRequest asked;
    asked.event = event;
    asked.title = korvel::stringMember(options, "title", maxTitleLength);
    asked.folder = korvel::stringMember(options, "folder", maxFolderLength);
    if (event != "open-folder")
        asked.filters = filtersMember(options);
    if (event == "open-file")
        asked.multiple = korvel::boolMember(options, "multiple", false);
    if (event == "save-file")
        asked.name = fileNameMember(options);
    return asked;
}

// The paths that the user chose, when they accepted the dialog; null otherwise.
json chosenPaths(const QFileDialog &dialog, int result, bool list)
{
    const QStringList paths = dialog.selectedFiles();
    if (result != QDialog::Accepted || paths.isEmpty())
        return nullptr;
    if (!list)
        return korvel::jsonString(paths.first());
    json chosen = json::array();
    for (const QString &path : paths)
        chosen.push_back(korvel::jsonString(path));
    return chosen;
}

Prepared dialogFor(QWidget *parent, const FileRequest &asked)
{
    const std::string &event = asked.event;
    auto dialog = std::make_unique<QFileDialog>(parent, asked.title);
    startIn(*dialog, asked.folder);
    if (event == "open-folder") {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
    } else if (!asked.filters.isEmpty()) {
        dialog->setNameFilters(asked.filters);
    }
    if (event == "open-file") {
        dialog->setFileMode(asked.multiple ? QFileDialog::ExistingFiles
                                           : QFileDialog::ExistingFile);
    } else if (event == "save-file") {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        if (!asked.name.isEmpty())
            dialog->selectFile(asked.name);
    }
    QFileDialog *shown = dialog.get();
    return {std::move(dialog), [shown, multiple = asked.multiple](int result) {
                return chosenPaths(*shown, result, multiple);
            }};
}

QMessageBox::Icon iconOfKind(const QString &kind)
{
    if (kind == QLatin1String("information"))
        return QMessageBox::Information;
    if (kind == QLatin1String("warning"))
        return QMessageBox::Warning;
    if (kind == QLatin1String("question"))
        return QMessageBox::Question;
    throw BadData("kind must be information, warning or question");
}

MessageRequest messageRequest(const json &options)
{
    MessageRequest asked;
    asked.icon = iconOfKind(
        korvel::stringMember(options, "kind", maxKindLength, QStringLiteral("information")));
    asked.title = korvel::stringMember(options, "title", maxTitleLength);
    asked.text = korvel::stringMember(options, "text", maxTextLength);
    asked.buttons = korvel::stringListMember(options, "buttons", maxButtons, maxButtonLength);
    if (asked.buttons.isEmpty())
        asked.buttons = asked.icon == QMessageBox::Question
                            ? QStringList{QStringLiteral("Yes"), QStringLiteral("No")}
                            : QStringList{QStringLiteral("OK")};
    return asked;
}

Prepared dialogFor(QWidget *parent, const MessageRequest &asked)
{
    auto box = std::make_unique<QMessageBox>(parent);
    box->setIcon(asked.icon);
    box->setWindowTitle(asked.title);
    // The page's text is shown as it is: never as markup that could load or link anything.
    box->setTextFormat(Qt::PlainText);
    box->setText(asked.text);
    // Each button answers the page's own text, whatever the style makes of its label.
    std::vector<std::pair<QPushButton *, QString>> buttons;
    for (const QString &text : asked.buttons) {
        QString label = text;
        label.replace(QLatin1Char('&'), QStringLiteral("&&"));
        // all of one role, so that they stay in the page's order
        buttons.emplace_back(box->addButton(label, QMessageBox::AcceptRole), text);
    }
    box->setDefaultButton(buttons.front().first);
    QMessageBox *shown = box.get();
    return {std::move(box), [shown, buttons](int) -> json {
                for (const auto &button : buttons) {
                    if (button.first == shown->clickedButton())
                        return korvel::jsonString(button.second);
                }
                return nullptr;
            }};
}

bool isDialogEvent(const std::string &event)
{
    return event == "open-file" || event == "open-folder" || event == "save-file" ||
           event == "message";
}

using Asked = std::variant<FileRequest, MessageRequest>;

Asked askedIn(const std::string &event, const json &options)
{
    if (event == "message")
        return messageRequest(options);
    return fileRequest(event, options);
}

// Whether \a path is \a folder or lies under it, both real paths: compared by whole names, so
// that /home/a/pics holds /home/a/pics/x but not /home/a/pics2.
bool isWithin(const QString &path, const QString &folder)
{
    if (path == folder)
        return true;
    return path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/'));
}

} // namespace

DialogModule::DialogModule(WebEngineView *view)
    : EventModule("dialog")
    , view(view)
{
    if (!view)
        return;
    // what the user chose was for that document, not for the next
    connect(view, &WebEngineView::documentEnded, this, [this] {
        pickedFiles.clear();
        pickedFolders.clear();
    });
}

DialogModule::~DialogModule()
{
    if (!openDialog)
        return;
    openDialog->disconnect(this);
    delete openDialog;
}

bool DialogModule::onMessage(const std::string &event, json &request)
{
    if (!view || !isDialogEvent(event))
        return EventModule::onMessage(event, request);
    if (openDialog) {
        request["error"] = "a dialog is already open";
        return true;
    }
    // Every member is read and checked before any widget is made: a widget lays out what it is
    // given at once, however long that takes.
    Asked asked;
    try {
        asked = askedIn(event, korvel::optionsOf(request));
    } catch (const BadData &error) {
        request["error"] = error.what();
        return true;
    }
    const PendingReply reply = deferReply(request);
    // a request without an id: the page has its error, and no dialog is made
    if (reply.isCancelled())
        return true;
    QWidget *window = view->window();
    Prepared prepared =
        std::visit([window](const auto &what) { return dialogFor(window, what); }, asked);
    open(std::move(prepared.dialog), std::move(prepared.answer), reply);
    return true;
}

void DialogModule::open(std::unique_ptr<QDialog> dialog, std::function<json(int)> answer,
                        const PendingReply &reply)
{
    openDialog = dialog.release();
    openDialog->setAttribute(Qt::WA_DeleteOnClose);
    if (qobject_cast<QMessageBox *>(openDialog))
        openDialog->installEventFilter(this);
    connect(openDialog, &QDialog::finished, this,
            [this, dialog = openDialog.data(), reply, answer = std::move(answer)](int result) {
                // the page may open the next dialog as soon as it has its answer
                openDialog.clear();
                if (result == QDialog::Accepted && !reply.isCancelled())
                    rememberChosen(*dialog);
                reply.resolve(answer(result));
            });
    reply.onCancel([dialog = openDialog] {
        if (dialog)
            dialog->reject();
    });
    // window-modal, and shown without an event loop of its own
    openDialog->open();
}

void DialogModule::rememberChosen(const QDialog &dialog)
{
    const auto *files = qobject_cast<const QFileDialog *>(&dialog);
    if (!files)
        return;
    QStringList &picked = files->fileMode() == QFileDialog::Directory ? pickedFolders : pickedFiles;
    for (const QString &path : files->selectedFiles()) {
        const QString real = korvel::realPath(path);
        if (!real.isEmpty())
            picked.append(real);
    }
}

bool DialogModule::isPicked(const QString &path) const
{
    // A NUL ends the path early for the C library; a relative path depends on the host's working
    // folder, which the page does not know.
    if (path.contains(QChar(0)) || !QDir::isAbsolutePath(path))
        return false;
    const QString real = korvel::realPath(path);
    if (real.isEmpty())
        return false;
    return pickedFiles.contains(real) ||
           std::any_of(pickedFolders.cbegin(), pickedFolders.cend(),
                       [&real](const QString &folder) { return isWithin(real, folder); });
}

bool DialogModule::eventFilter(QObject *watched, QEvent *event)
{
    const bool escape = event->type() == QEvent::KeyPress &&
                        static_cast<QKeyEvent *>(event)->matches(QKeySequence::Cancel);
    if (watched != openDialog || (!escape && event->type() != QEvent::Close))
        return EventModule::eventFilter(watched, event);
    // The box would answer with one of its buttons; closed, it answers nothing. Rejected once
    // the close in progress has ended, so that the box is still deleted on close.
    event->ignore();
    QMetaObject::invokeMethod(openDialog, &QDialog::reject, Qt::QueuedConnection);
    return true;
}
