#include "viewlink.h"

#include "../qtcompat.h"
#include "schemes.h"
#include "uploadserver.h"

#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlRequestInterceptor>

#include <algorithm>
#include <utility>
#include <vector>

namespace korvel::transport {

namespace {

// Puts the view's mark on the page's requests of the schemes, and on no other request. It
// replaces a mark that the page wrote itself.
class PageMark : public QWebEngineUrlRequestInterceptor
{
public:
    PageMark(QByteArray mark, QObject *parent)
        : QWebEngineUrlRequestInterceptor(parent)
        , mark(std::move(mark))
    {}

    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        if (isOfferScheme(info.requestUrl().scheme().toLatin1()))
            info.setHttpHeader(viewMarkHeader, mark);
    }

private:
    const QByteArray mark;
};

// every live link
std::vector<const ViewLink *> links;

bool isDefaultPort(const QUrl &origin)
{
    return (origin.scheme() == QLatin1String("http") && origin.port() == 80) ||
           (origin.scheme() == QLatin1String("https") && origin.port() == 443);
}

} // namespace

ViewLink::ViewLink(QWebEnginePage *page, ViewTrust trust, QObject *parent)
    : QObject(parent)
    , trust(std::move(trust))
    , mark(QByteArray::fromStdString(newTicket()))
{
    // The page's child, so that it lasts as long as the page that calls it.
    page->setUrlRequestInterceptor(new PageMark(mark, page));
    serveSchemesOn(page->profile());
    links.push_back(this);
}

ViewLink::~ViewLink()
{
    // the dispatcher, when it went first, took its transfers along
    if (transfers)
        transfers->setLink(nullptr);
    links.erase(std::find(links.begin(), links.end(), this));
}

const ViewLink *ViewLink::withMark(const QByteArray &mark)
{
    if (mark.isEmpty())
        return nullptr;
    const auto found = std::find_if(links.begin(), links.end(),
                                    [&mark](const ViewLink *link) { return link->mark == mark; });
    return found == links.end() ? nullptr : *found;
}

bool ViewLink::trustsInitiator(const QUrl &initiator) const
{
    if (initiator.scheme() != QLatin1String("file"))
        return trust.trusts(initiator);
    // The engine names no folder for file: documents: any trusted folder stands for them.
    const QList<QUrl> trusted = trust.origins();
    return std::any_of(trusted.begin(), trusted.end(),
                       [](const QUrl &origin) { return origin.scheme() == QLatin1String("file"); });
}

bool ViewLink::servesOffers() const
{
    return schemesRegistered();
}

quint16 ViewLink::expectUpload(const std::string &ticket, std::size_t size)
{
    return UploadServer::instance().expect(ticket, size, socketOrigins(), *transfers);
}

void ViewLink::dropUploads(const std::vector<std::string> &tickets)
{
    UploadServer::instance().drop(tickets);
}

void ViewLink::serve(Transfers *served)
{
    transfers = served;
}

std::optional<StreamGrant> ViewLink::expectStream(const std::string &ticket, StreamEnd &end,
                                                  StreamDirection direction)
{
    return UploadServer::instance().expectStream(ticket, socketOrigins(), end, direction);
}

QStringList ViewLink::socketOrigins() const
{
    QStringList origins;
    for (QUrl origin : trust.origins()) {
        if (origin.scheme() == QLatin1String("qrc")) {
            origins << QStringLiteral("qrc:");
        } else if (origin.scheme() == QLatin1String("file")) {
            origins << QString::fromLatin1(qtcompat::fileSocketOrigin);
        } else {
            if (isDefaultPort(origin))
                origin.setPort(-1);
            origins << origin.toString(QUrl::RemovePath);
        }
    }
    return origins;
}

} // namespace korvel::transport
