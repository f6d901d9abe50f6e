#pragma once

#include "EventModule.h"
#include "korvel_export.h"

#include <QString>
#include <QUrl>

namespace korvel {
class UserActionWatch;
} // namespace korvel

/// The module "desktop" that hands the page a few services of the desktop: opening a web or
/// mail address in the system's browser or mail program, showing a file in the system's file
/// manager, and the clipboard's text.
///
/// Register it with a view's dispatcher (addEventModule). Events that it does not know go to its
/// shared modules, as for any module.
class KORVEL_EXPORT DesktopModule : public EventModule
{
    Q_OBJECT

public:
    DesktopModule();

    /// Shows \a path, an absolute path, in the file manager as "reveal" does, for the host's own
    /// code; returns false at once for a path that is not absolute or does not exist. Whether it
    /// was shown is known later: a failure is logged as a warning.
    static bool reveal(const QString &path);

    /// Opens \a url in the system's browser or mail program, with the checks of "open-url";
    /// returns false for a URL that they refuse or that the desktop could not open.
    static bool openUrl(const QUrl &url);

    /// Puts \a text on the clipboard, as "clipboard-write" does.
    static void setClipboardText(const QString &text);

    /// Takes "open-url" with an http, https or mailto URL of at most 32768 characters as its data
    /// (any other is refused with an error, and so is a mailto URL that attaches files or holds
    /// an encoded line break), "reveal" with an absolute path, answered later with null once the
    /// file is shown in the file manager, selected where the platform can, or its folder opened,
    /// and alike when the path does not exist (nothing is shown then) or nothing could show it
    /// (logged as a warning), "clipboard-read", answered with the clipboard's text, and
    /// "clipboard-write" with the text to put there. Data of another shape is answered with an
    /// error.
    bool onMessage(const std::string &event, nlohmann::json &request) override;

    /// With \a required true, the default, "clipboard-read" is answered only within five seconds
    /// of a key press, mouse press or touch on the view of the dispatcher that registered the
    /// module last, and otherwise with the error "needs a user action"; with false at any time.
    void setUserActionRequired(bool required);

private:
    void readClipboard(nlohmann::json &request) const;

    // true while reading the clipboard needs the user's recent input on the view
    bool userActionRequired = true;
    // the user's input on the view; a child of the module
    korvel::UserActionWatch *userActions;
};
