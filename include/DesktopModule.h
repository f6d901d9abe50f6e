#pragma once

#include "EventModule.h"
#include "korvel_export.h"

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

    /// Takes "open-url" with an http, https or mailto URL as its data (any other is refused with
    /// an error), "reveal" with an absolute path, answered later once the file is shown in the
    /// file manager, selected where the platform can, or its folder opened (null, and nothing
    /// shown, for a path that does not exist), "clipboard-read", answered with the clipboard's
    /// text, and "clipboard-write" with the text to put there. Data of another shape is
    /// answered with an error.
    bool onMessage(const std::string &event, nlohmann::json &request) override;
};
