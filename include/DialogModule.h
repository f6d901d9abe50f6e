#pragma once

#include "EventModule.h"
#include "korvel_export.h"

#include <QPointer>
#include <QStringList>

#include <functional>
#include <memory>

class QDialog;
class WebEngineView;

/// The module "dialog" that opens the system's file dialogs and message boxes for the page:
/// window-modal on the view's host window and without an event loop of their own, so that every
/// view goes on being served while one is open. Each request is answered once its dialog has
/// closed, with only what the user chose there; the page's cancel closes the dialog. The module
/// remembers the files and folders chosen for the view's document (isPicked).
///
/// Register it with the view's dispatcher (addEventModule). Events that it does not know go to
/// its shared modules, as for any module.
class KORVEL_EXPORT DialogModule : public EventModule
{
    Q_OBJECT

public:
    /// Opens its dialogs over the window that holds \a view; the module does not own the view.
    explicit DialogModule(WebEngineView *view);

    /// Closes the dialog that is open, if any; its request is then abandoned.
    ~DialogModule() override;

    /// Takes "open-file" {"title", "folder", "filters", "multiple"}, "open-folder" {"title",
    /// "folder"}, "save-file" {"title", "folder", "name", "filters"} and "message" {"kind",
    /// "title", "text", "buttons"}, every member optional, and answers later: with the chosen
    /// path (a list of paths for "multiple"), or for "message" the text of the button pressed;
    /// with null when the user closed the dialog. Data of another shape, a request while one of
    /// its dialogs is open and a request without an id are answered with an error at once.
    bool onMessage(const std::string &event, nlohmann::json &request) override;

    /// Returns whether \a path, absolute, names a file or folder that the user chose in this
    /// module's file dialogs for the document in the view, or lies under a folder chosen there:
    /// for a module of the host's that takes a path from the page. Compared by real paths, links
    /// resolved, so that a path that does not exist yet (a save target) counts under its folder;
    /// a new document starts with nothing picked.
    bool isPicked(const QString &path) const;

protected:
    /// Closes a message box with a null answer on Escape and on its window's close button.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Opens \a dialog for the request of \a reply, answered with what \a answer reads from the
    // dialog once it has finished with the given result code.
    void open(std::unique_ptr<QDialog> dialog, std::function<nlohmann::json(int result)> answer,
              const PendingReply &reply);
    // Remembers what the user chose in \a dialog, when it is a file dialog.
    void rememberChosen(const QDialog &dialog);

    QPointer<WebEngineView> view;
    // the one dialog that the page may have open at a time
    QPointer<QDialog> openDialog;
    // the real paths that the user chose for the document in the view, by dialog kind
    QStringList pickedFiles;
    QStringList pickedFolders;
};
