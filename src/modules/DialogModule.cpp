#include "DialogModule.h"

#include "WebEngineView.h"
#include "requestdata.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>

#include <memory>
#include <utility>
#include <vector>

using korvel::BadData;
using nlohmann::json;

namespace {

// How the module reads the user's choice from a dialog once it has finished.
using Answer = std::function<json(int result)>;

// A dialog made for one request, not yet shown.
struct Prepared
{
    std::unique_ptr<QDialog> dialog;
    Answer answer;
};

// Starts the dialog in \a folder only when that is a folder: a file's path there would have the
// dialog select that file for the user.
void startIn(QFileDialog &dialog, const QString &folder)
{
    if (!folder.isEmpty() && QFileInfo(folder).isDir())
        dialog.setDirectory(folder);
}

// A suggested name of the file to save; a path in it would point the dialog at another folder.
QString fileNameMember(const json &options)
{
    const QString name = korvel::stringMember(options, "name");
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) ||
        name == QLatin1String(".") || name == QLatin1String(".."))
        throw BadData("name must be a file name");
    return name;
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

Prepared fileDialog(QWidget *parent, const std::string &event, const json &options)
{
    auto dialog = std::make_unique<QFileDialog>(parent, korvel::stringMember(options, "title"));
    startIn(*dialog, korvel::stringMember(options, "folder"));
    bool multiple = false;
    if (event == "open-folder") {
        dialog->setFileMode(QFileDialog::Directory);
        dialog->setOption(QFileDialog::ShowDirsOnly);
    } else {
        const QStringList filters = korvel::stringListMember(options, "filters");
        if (!filters.isEmpty())
            dialog->setNameFilters(filters);
    }
    if (event == "open-file") {
        multiple = korvel::boolMember(options, "multiple", false);
        dialog->setFileMode(multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    } else if (event == "save-file") {
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        const QString name = fileNameMember(options);
        if (!name.isEmpty())
            dialog->selectFile(name);
    }
    QFileDialog *shown = dialog.get();
    return {std::move(dialog),
            [shown, multiple](int result) { return chosenPaths(*shown, result, multiple); }};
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

Prepared messageBox(QWidget *parent, const json &options)
{
    const QString kind = korvel::stringMember(options, "kind", QStringLiteral("information"));
    const QMessageBox::Icon icon = iconOfKind(kind);
    QStringList texts = korvel::stringListMember(options, "buttons");
    if (texts.isEmpty())
        texts = icon == QMessageBox::Question
                    ? QStringList{QStringLiteral("Yes"), QStringLiteral("No")}
                    : QStringList{QStringLiteral("OK")};
    auto box = std::make_unique<QMessageBox>(parent);
    box->setIcon(icon);
    box->setWindowTitle(korvel::stringMember(options, "title"));
    // The page's text is shown as it is: never as markup that could load or link anything.
    box->setTextFormat(Qt::PlainText);
    box->setText(korvel::stringMember(options, "text"));
    // Each button answers the page's own text, whatever the style makes of its label.
    std::vector<std::pair<QPushButton *, QString>> buttons;
    for (const QString &text : texts) {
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

} // namespace

DialogModule::DialogModule(WebEngineView *view)
    : EventModule("dialog")
    , view(view)
{}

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
    try {
        const json &options = korvel::optionsOf(request);
        QWidget *window = view->window();
        Prepared prepared =
            event == "message" ? messageBox(window, options) : fileDialog(window, event, options);
        open(std::move(prepared.dialog), std::move(prepared.answer), request);
    } catch (const BadData &error) {
        request["error"] = error.what();
    }
    return true;
}

void DialogModule::open(std::unique_ptr<QDialog> dialog, std::function<json(int)> answer,
                        json &request)
{
    const PendingReply reply = deferReply(request);
    // a request without an id: the page has its error, and no dialog opens
    if (reply.isCancelled())
        return;
    openDialog = dialog.release();
    openDialog->setAttribute(Qt::WA_DeleteOnClose);
    if (qobject_cast<QMessageBox *>(openDialog))
        openDialog->installEventFilter(this);
    connect(openDialog, &QDialog::finished, this,
            [this, reply, answer = std::move(answer)](int result) {
                // the page may open the next dialog as soon as it has its answer
                openDialog.clear();
                reply.resolve(answer(result));
            });
    reply.onCancel([dialog = openDialog] {
        if (dialog)
            dialog->reject();
    });
    // window-modal, and shown without an event loop of its own
    openDialog->open();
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
