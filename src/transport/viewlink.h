#pragma once

#include "tickets.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>

class QWebEnginePage;

namespace korvel::transport {

// What a view trusts, as the link asks it: whether a URL is of a trusted origin, and the trusted
// origins themselves.
struct ViewTrust
{
    std::function<bool(const QUrl &url)> trusts;
    std::function<QList<QUrl>()> origins;
};

// The byte transport of one view: it marks the requests of the view's page for the schemes with
// a secret of the view's own, which no page can learn, so that the scheme handler knows which
// view asks; and it links the transfers of the view's dispatcher to the schemes and the upload
// socket. A child of the view.
class ViewLink : public QObject, public Link
{
    Q_OBJECT

public:
    ViewLink(QWebEnginePage *page, ViewTrust trust, QObject *parent);
    ~ViewLink() override;

    // The link of the view whose page marks its requests with \a mark; null when there is none.
    static const ViewLink *withMark(const QByteArray &mark);

    // the transfers of the view's dispatcher; null while none are linked
    Transfers *served() const { return transfers; }

    // true when the view trusts documents of \a initiator, the origin that the engine names as a
    // request's initiator ("file://" for every file: document)
    bool trustsInitiator(const QUrl &initiator) const;

    bool servesOffers() const override;
    quint16 expectUpload(const std::string &ticket, std::size_t size) override;
    void dropUploads(const std::vector<std::string> &tickets) override;
    void serve(Transfers *transfers) override;
    std::optional<StreamGrant> expectStream(const std::string &ticket, StreamEnd &end,
                                            StreamDirection direction) override;

private:
    // the Origin headers of the documents that the view trusts, as the engine writes them
    QStringList socketOrigins() const;

    const ViewTrust trust;
    const QByteArray mark;
    Transfers *transfers = nullptr;
};

} // namespace korvel::transport
