#include "DesktopModule.h"

#include "filemanager.h"
#include "requestdata.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>

using korvel::BadData;
using nlohmann::json;

namespace {

// The address that the page asks to open, when it is one for a browser or a mail program: a
// page must not reach local files, scripts or other applications' schemes this way.
QUrl webOrMailUrl(json &request)
{
    const QUrl url(korvel::stringData(request), QUrl::StrictMode);
    const QString scheme = url.scheme();
    const bool web = (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
                     !url.host().isEmpty();
    const bool mail = scheme == QLatin1String("mailto") && !url.path().isEmpty();
    if (!url.isValid() || url.isRelative() || (!web && !mail))
        throw BadData("data must be an http, https or mailto URL");
    return url;
}

QString absolutePath(json &request)
{
    const QString path = korvel::stringData(request);
    if (!QDir::isAbsolutePath(path) || path.contains(QChar(0)))
        throw BadData("data must be an absolute path");
    return QDir::cleanPath(path);
}

// Shows the file that the page names; answered later, and alike whether the file exists or
// not, so that the answer does not tell the page what is on the disk.
void reveal(json &request, QObject *context)
{
    const QString path = absolutePath(request);
    const PendingReply reply = EventModule::deferReply(request);
    if (reply.isCancelled())
        return;
    if (!QFileInfo::exists(path)) {
        reply.resolve();
        return;
    }
    korvel::revealInFileManager(path, context, [reply](bool shown) {
        if (shown)
            reply.resolve();
        else
            reply.reject("the file could not be shown");
    });
}

} // namespace

DesktopModule::DesktopModule()
    : EventModule("desktop")
{}

bool DesktopModule::onMessage(const std::string &event, json &request)
{
    try {
        if (event == "open-url") {
            if (!QDesktopServices::openUrl(webOrMailUrl(request)))
                request["error"] = "the URL could not be opened";
        } else if (event == "reveal") {
            reveal(request, this);
        } else if (event == "clipboard-read") {
            request["response"] = korvel::jsonString(QGuiApplication::clipboard()->text());
        } else if (event == "clipboard-write") {
            QGuiApplication::clipboard()->setText(korvel::stringData(request));
        } else {
            return EventModule::onMessage(event, request);
        }
    } catch (const BadData &error) {
        request["error"] = error.what();
    }
    return true;
}
