#pragma once

#include "tickets.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>

class QUrl;
class WebEngineView;
class WebEventDispatch;

namespace korvel::transport {

// The byte transport of one view: it marks the requests of the view's page for the schemes with
// a secret of the view's own, which no page can learn, so that the scheme handler knows which
// view asks; and it links the view's dispatcher to the schemes and the upload socket. A child of
// the view.
class ViewLink : public QObject, public Link
{
    Q_OBJECT

public:
    ViewLink(WebEngineView *view, WebEventDispatch *dispatch);
    ~ViewLink() override;

    // The link of the view whose page marks its requests with \a mark; null when there is none.
    static const ViewLink *withMark(const QByteArray &mark);

    const WebEventDispatch *dispatcher() const { return dispatch; }

    // true when the view trusts documents of \a initiator, the origin that the engine names as a
    // request's initiator ("file://" for every file: document)
    bool trustsInitiator(const QUrl &initiator) const;

    bool servesOffers() const override;
    quint16 expectUpload(const std::string &ticket, std::size_t size) override;
    void dropUploads(const std::vector<std::string> &tickets) override;

private:
    // the Origin headers of the documents that the view trusts, as the engine writes them
    QStringList socketOrigins() const;

    WebEngineView *const view;
    const WebEventDispatch *const dispatch;
    const QByteArray mark;
};

} // namespace korvel::transport
