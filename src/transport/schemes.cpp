#include "schemes.h"

#include "../base/trace.h"
#include "../base/wire.h"
#include "bytesdevice.h"
#include "tickets.h"
#include "viewlink.h"

#include <QCoreApplication>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QtDebug>

namespace korvel::transport {

const QByteArray viewMarkHeader = QByteArrayLiteral("X-Korvel-View");

namespace {

const QByteArray offerScheme = QByteArrayLiteral("korvel");
const QByteArray localOfferScheme = QByteArrayLiteral("korvel-local");

void registerScheme(const QByteArray &name, QWebEngineUrlScheme::Flags flags)
{
    QWebEngineUrlScheme scheme(name);
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
    // Secure, so that https documents may fetch from it too; CORS, so that documents of other
    // origins than the scheme's may fetch at all.
    scheme.setFlags(flags | QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

// Registers the schemes as the library is loaded: the engine reads them once, when the
// application object is made.
bool registerSchemes()
{
    if (QCoreApplication::instance()) {
        qCritical("Korvel: the library was loaded after the application object was made, so it "
                  "could not register its URL schemes: binary values of more than %zu bytes "
                  "cannot reach a page, and fail with \"%s\"",
                  inlineBinaryBytes, replyError::transferUnavailable);
        return false;
    }
    registerScheme(offerScheme, {});
    registerScheme(localOfferScheme, QWebEngineUrlScheme::LocalScheme);
    return true;
}

const bool registered = registerSchemes();

// Answers a page's fetch of what is on offer to it, after the checks that cost nothing: the
// view's mark on the request, an initiator that the view trusts, and a live ticket of that
// view's dispatcher. Anything else is refused before a byte is read.
class OfferHandler : public QWebEngineUrlSchemeHandler
{
public:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;

    void requestStarted(QWebEngineUrlRequestJob *job) override
    {
        Transfers *transfers = transfersOf(*job);
        const auto bytes =
            transfers ? transfers->takeOffer(job->requestUrl().path().toStdString()) : std::nullopt;
        if (!bytes) {
            job->fail(QWebEngineUrlRequestJob::RequestDenied);
            return;
        }
        auto *device = new BytesDevice(*bytes);
        // The engine reads the device until the job is gone.
        connect(job, &QObject::destroyed, device, &QObject::deleteLater);
        if (trace::on())
            traceFetch(*job, bytes->size);
        job->reply(QByteArrayLiteral("application/octet-stream"), device);
    }

private:
    // The fetch of \a bytes ends with its job.
    static void traceFetch(const QWebEngineUrlRequestJob &job, std::size_t bytes)
    {
        connect(&job, &QObject::destroyed, [bytes, since = trace::now()] {
            trace::transfer("fetch", trace::Direction::HostToPage, bytes, since);
        });
    }

    // The transfers of the view that asks, when they are linked and it trusts the asking document.
    static Transfers *transfersOf(const QWebEngineUrlRequestJob &job)
    {
        if (job.requestMethod() != "GET")
            return nullptr;
        const QByteArray mark = job.requestHeaders().value(viewMarkHeader);
        const ViewLink *link = ViewLink::withMark(mark);
        if (!link && mark.isEmpty())
            qWarning("Korvel: a page fetched binary values without its view's mark; does the host "
                     "set its own URL request interceptor on the view's page?");
        return link && link->trustsInitiator(job.initiator()) ? link->served() : nullptr;
    }
};

} // namespace

bool isOfferScheme(const QByteArray &scheme)
{
    return scheme == offerScheme || scheme == localOfferScheme;
}

bool schemesRegistered()
{
    return registered;
}

void serveSchemesOn(QWebEngineProfile *profile)
{
    if (!registered || profile->urlSchemeHandler(offerScheme))
        return;
    // The profile's child: it serves every view of the profile, and goes with it.
    auto *handler = new OfferHandler(profile);
    profile->installUrlSchemeHandler(offerScheme, handler);
    profile->installUrlSchemeHandler(localOfferScheme, handler);
}

} // namespace korvel::transport
