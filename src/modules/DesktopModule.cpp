#include "DesktopModule.h"

#include "filemanager.h"
#include "requestdata.h"
#include "useraction.h"

#include <WebEventDispatch.h>

#include <QClipboard>
#include <QDebug>
#include <QDir>
#include <QGuiApplication>
#include <QUrlQuery>
#include <QWebEngineView>

#include <string>

using korvel::BadData;
using nlohmann::json;

namespace {

// The longest URL that the page may open, in UTF-16 characters: parsing one and handing it to the
// desktop costs the GUI thread time in proportion to its length.
constexpr int maxUrlLength = 32 * 1024;

bool isAttachment(const QString &name)
{
    return name.compare(QLatin1String("attach"), Qt::CaseInsensitive) == 0 ||
           name.compare(QLatin1String("attachment"), Qt::CaseInsensitive) == 0;
}

// Mail programs take more than an address and a text from a mailto URL: some attach the files
// that "attach" or "attachment" name, and a line break in a header's value starts a header of
// the page's choosing.
void refuseMailExtras(const QUrl &url)
{
    const QString encoded = url.toString(QUrl::FullyEncoded);
    if (encoded.contains(QLatin1String("%0A"), Qt::CaseInsensitive) ||
        encoded.contains(QLatin1String("%0D"), Qt::CaseInsensitive))
        throw BadData("a mailto URL must not hold encoded line breaks");
    for (const auto &item : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if (isAttachment(item.first.trimmed()))
            throw BadData("a mailto URL must not attach files");
    }
}

// The address \a text, when it is one for a browser or a mail program: a page must not reach
// local files, scripts or other applications' schemes this way.
QUrl webOrMailUrl(const QString &text)
{
    if (text.size() > maxUrlLength)
        throw BadData("the URL is longer than " + std::to_string(maxUrlLength) + " characters");
    const QUrl url(text, QUrl::StrictMode);
    const QString scheme = url.scheme();
    const bool web = (scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
                     !url.host().isEmpty();
    const bool mail = scheme == QLatin1String("mailto") && !url.path().isEmpty();
    if (!url.isValid() || url.isRelative() || (!web && !mail))
        throw BadData("data must be an http, https or mailto URL");
    if (mail)
        refuseMailExtras(url);
    return url;
}

// \a path cleaned, when it is absolute and without a NUL.
QString absolutePath(const QString &path)
{
    if (!QDir::isAbsolutePath(path) || path.contains(QChar(0)))
        throw BadData("data must be an absolute path");
    return QDir::cleanPath(path);
}

// Shows \a path, which exists, in the file manager; \a done runs once that has worked or not.
// A failure would tell the page that the file exists: only the host hears of it.
void showInFileManager(const QString &path, QObject *context, const std::function<void()> &done)
{
    korvel::revealInFileManager(path, context, [path, done](bool shown) {
        if (!shown)
            qWarning() << "Korvel: DesktopModule could not show" << path
                       << "in the file manager nor open its folder";
        done();
    });
}

// Shows the file that the page names; answered later, and alike whether the file exists or
// not, so that the answer does not tell the page what is on the disk.
void revealForPage(json &request, QObject *context)
{
    const QString path = absolutePath(korvel::stringData(request));
    const PendingReply reply = EventModule::deferReply(request);
    if (reply.isCancelled())
        return;
    if (!QFileInfo::exists(path)) {
        reply.resolve();
        return;
    }
    showInFileManager(path, context, [reply] { reply.resolve(); });
}

} // namespace

DesktopModule::DesktopModule()
    : EventModule("desktop")
    , userActions(new korvel::UserActionWatch(
          [this]() -> QWidget * {
              WebEventDispatch *dispatch = getWebEventDispatch();
              return dispatch ? qobject_cast<QWebEngineView *>(dispatch->parent()) : nullptr;
          },
          this))
{}

bool DesktopModule::reveal(const QString &path)
{
    try {
        const QString shown = absolutePath(path);
        if (!QFileInfo::exists(shown))
            return false;
        showInFileManager(shown, qApp, [] {});
        return true;
    } catch (const BadData &) {
        return false;
    }
}

bool DesktopModule::openUrl(const QUrl &url)
{
    try {
        return QDesktopServices::openUrl(webOrMailUrl(url.toString(QUrl::FullyEncoded)));
    } catch (const BadData &) {
        return false;
    }
}

void DesktopModule::setClipboardText(const QString &text)
{
    QGuiApplication::clipboard()->setText(text);
}

void DesktopModule::setUserActionRequired(bool required)
{
    userActionRequired = required;
}

// The clipboard may hold what the user copied in another application, a password for one: the
// page reads it only right after the user has acted on it.
void DesktopModule::readClipboard(json &request) const
{
    if (userActionRequired && !userActions->justActed()) {
        request["error"] = "needs a user action";
        return;
    }
    request["response"] = korvel::jsonString(QGuiApplication::clipboard()->text());
}

bool DesktopModule::onMessage(const std::string &event, json &request)
{
    try {
        if (event == "open-url") {
            // checked here first, for the page to hear why a URL is refused
            if (!openUrl(webOrMailUrl(korvel::stringData(request))))
                request["error"] = "the URL could not be opened";
        } else if (event == "reveal") {
            revealForPage(request, this);
        } else if (event == "clipboard-read") {
            readClipboard(request);
        } else if (event == "clipboard-write") {
            setClipboardText(korvel::stringData(request));
        } else {
            return EventModule::onMessage(event, request);
        }
    } catch (const BadData &error) {
        request["error"] = error.what();
    }
    return true;
}
