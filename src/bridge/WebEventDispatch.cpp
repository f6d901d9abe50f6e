#include "WebEventDispatch.h"

#include "../qtcompat.h"
#include "MenuPopup.h"
#include "bridgetrace.h"
#include "dispatchparts.h"
#include "envelope.h"
#include "roundednumbers.h"

#include <QCursor>
#include <QMenu>
#include <QPointer>
#include <QScopeGuard>
#include <QtDebug>

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

using nlohmann::json;

namespace {

// every live dispatcher, in order of construction
std::vector<WebEventDispatch *> dispatchers;

const std::string contextMenuEvent = "context-menu";

void showContextMenu(EventModule &module, const json &data, korvel::Deferral &deferral)
{
    // The module or a choice in the menu may delete the menu; the guard releases it otherwise.
    QPointer<QMenu> menu(new QMenu);
    auto release = qScopeGuard([&menu] { delete menu.data(); });
    // Objects and strings reach the module as they are, anything else as its compact text.
    if (data.is_object() || data.is_string())
        module.contextMenu(data, menu);
    else
        module.contextMenu(json(korvel::toUtf8Text(data)), menu);
    if (!menu || menu->actions().isEmpty())
        return;
    if (!deferral.hasId()) {
        menu->exec(QCursor::pos());
        return;
    }
    release.dismiss();
    korvel::popUpMenu(menu, deferral.defer());
}

// What a request is answered with in its reply: the member, "data" or "error", and its value;
// no member for the reply {}.
struct Answer
{
    const char *member;
    json value;
};

// The answer that a module's answer in the request stands for. The request dies with the call,
// so the answer is moved, not copied.
Answer answerFrom(json &request)
{
    if (!request.is_object())
        return {"error", korvel::replyError::requestReplaced};
    // A missing member counts as null; looking it up without adding it saves an insertion.
    json *error = korvel::findMember(request, korvel::member::error);
    if (error && !error->is_null())
        return {"error", std::move(*error)};
    json *response = korvel::findMember(request, korvel::member::response);
    if (response && !response->is_null())
        return {"data", std::move(*response)};
    return {nullptr, json()};
}

bool isLive(const WebEventDispatch *dispatch)
{
    return std::find(dispatchers.begin(), dispatchers.end(), dispatch) != dispatchers.end();
}

QString fromUtf8(const std::string &utf8)
{
    return QString::fromUtf8(utf8.data(), static_cast<int>(utf8.size()));
}

// The sources of the streams of \a text, which will never reach a page, go.
void dropStreams(const korvel::PageText &text)
{
    for (const korvel::StreamOffer &stream : text.streams) {
        if (korvel::transport::HostStream *source =
                korvel::transport::HostStream::claim(stream.key))
            source->fail(QStringLiteral("the message could not reach the page"));
    }
}

// What the page of \a dispatch gets instead of \a text, which cannot reach it for \a error;
// null when nothing goes, with the warning \a why, or the error itself. The streams of \a text
// go.
QString instead(const korvel::PageText &text, const char *error, const char *why = nullptr)
{
    dropStreams(text);
    if (text.instead)
        return fromUtf8(text.instead(error));
    qWarning("Korvel: a message to the page was not sent: %s", why ? why : error);
    return QString();
}

// The bytes that \a text leaves waiting for the page to fetch them.
std::size_t waitingBytes(const korvel::PageText &text, bool textByTicket)
{
    std::size_t bytes = textByTicket ? text.utf8.size() : 0;
    for (const korvel::Offer &offer : text.offers)
        bytes += offer.bytes.size;
    return bytes;
}

// true when \a bytes more may wait for the page of \a dispatch: a page that never fetches would
// otherwise make the host hold all that it is sent.
bool hasRoomFor(const WebEventDispatch &dispatch, const korvel::transport::Transfers &transfers,
                std::size_t bytes)
{
    const auto limit = static_cast<std::size_t>(dispatch.getMaxWaitingBytes());
    const std::size_t waiting = transfers.offeredBytes();
    return waiting <= limit && bytes <= limit - waiting;
}

// The text that goes on the channel to the page of \a dispatch for \a text: its offers are made,
// and a long text goes on offer itself when the page's client reads texts by ticket. Null when
// nothing goes. \a dispatch may be gone, as after a module deleted it: nothing is offered then.
QString channelText(const WebEventDispatch *dispatch, korvel::PageText text)
{
    namespace transport = korvel::transport;
    // the most common text needs none of the byte path
    if (text.offers.empty() && text.streams.empty() && text.utf8.size() <= korvel::byteTextBytes)
        return fromUtf8(text.utf8);
    korvel::DispatchParts *parts = korvel::DispatchParts::of(dispatch);
    transport::Transfers *transfers = parts ? &parts->transfers : nullptr;
    const bool servesOffers = transfers && transfers->servesOffers();
    // offers need the page's schemes, streams only its link to the socket
    if ((!text.offers.empty() && !servesOffers) || (!text.streams.empty() && !transfers))
        return instead(text, korvel::replyError::transferUnavailable);
    const bool textByTicket =
        text.utf8.size() > korvel::byteTextBytes && servesOffers && transfers->readsTextsByTicket();
    if (servesOffers && !hasRoomFor(*dispatch, *transfers, waitingBytes(text, textByTicket)))
        return instead(text, korvel::replyError::replyTooLarge,
                       "more bytes would wait for the page to fetch them than "
                       "setMaxWaitingBytes allows");
    if (!textByTicket && text.utf8.size() > korvel::qtcompat::channelTextLimit)
        return instead(text, korvel::replyError::replyTooLarge);
    for (korvel::Offer &offer : text.offers)
        transfers->offer(std::move(offer.ticket), std::move(offer.bytes));
    for (const korvel::StreamOffer &stream : text.streams)
        transfers->offerStream(stream.ticket, stream.key);
    if (textByTicket) {
        std::string ticket = transport::newTicket();
        transfers->offer(ticket, transport::bytesOf(std::move(text.utf8)));
        return fromUtf8(korvel::textTicket(ticket));
    }
    return fromUtf8(text.utf8);
}

// The answer to a request for \a event of \a module; none when the request is to be answered
// later.
std::optional<Answer> handleRequest(EventModule &module, const std::string &event, json &request,
                                    korvel::Deferral &deferral)
{
    if (event == contextMenuEvent) {
        showContextMenu(module, request["data"], deferral);
        return deferral.isDeferred() ? std::nullopt : std::optional<Answer>({nullptr, json()});
    }
    if (!module.onMessage(event, request))
        return Answer{"error", event + korvel::replyError::noEventHandler};
    if (deferral.isDeferred())
        return std::nullopt;
    return answerFrom(request);
}

// The reply to a request that came while the page may be between two documents, as a later
// answer: the engine may hand a reply to the next document, so it waits until the page is known
// to have stayed.
QString answerLater(korvel::Deferral &deferral, Answer answer)
{
    const PendingReply later = deferral.defer();
    if (answer.member && std::strcmp(answer.member, "error") == 0)
        later.reject(std::move(answer.value));
    else
        later.resolve(std::move(answer.value));
    return deferral.accept();
}

// The error reply to a request that the document's rule refuses for \a reason, in the trace too.
QString refusal(const char *reason)
{
    if (korvel::trace::on())
        korvel::RequestTrace::refuse(reason);
    return korvel::errorReply(reason);
}

} // namespace

namespace korvel {

DispatchParts::DispatchParts(WebEventDispatch &dispatch)
    : pending(dispatch)
{}

DispatchParts *DispatchParts::of(const WebEventDispatch *dispatch)
{
    return isLive(dispatch) ? dispatch->parts.get() : nullptr;
}

void DispatchParts::documentEnded()
{
    pending.cancelAll();
    transfers.revoke();
}

} // namespace korvel

WebEventDispatch::WebEventDispatch(QObject *parent)
    : QObject(parent)
    , parts(std::make_unique<korvel::DispatchParts>(*this))
{
    dispatchers.push_back(this);
}

WebEventDispatch::~WebEventDispatch()
{
    // Before the modules go: a module's cancel handlers may still use it. The rest of the parts
    // go with the dispatcher.
    parts->documentEnded();
    // Taken out first, so that a module's destructor cannot disturb the walk.
    const auto registry = std::exchange(modules, {});
    for (const auto &entry : registry) {
        if (entry.second.module && entry.second.deleted)
            delete entry.second.module;
    }
    const auto self = std::find(dispatchers.begin(), dispatchers.end(), this);
    if (self != dispatchers.end())
        dispatchers.erase(self);
}

void WebEventDispatch::navigationStarted()
{
    parts->pending.holdLaterMessages();
}

void WebEventDispatch::documentStayed()
{
    parts->pending.releaseLaterMessages();
}

void WebEventDispatch::documentEnded()
{
    parts->documentEnded();
}

void WebEventDispatch::linkTransport(korvel::transport::Link *link)
{
    parts->transfers.setLink(link);
}

void WebEventDispatch::setMaxUploadBytes(qint64 bytes)
{
    maxUploadBytes = std::max<qint64>(bytes, 0);
}

qint64 WebEventDispatch::getMaxUploadBytes() const
{
    return maxUploadBytes;
}

void WebEventDispatch::setMaxWaitingBytes(qint64 bytes)
{
    maxWaitingBytes = std::max<qint64>(bytes, 0);
}

qint64 WebEventDispatch::getMaxWaitingBytes() const
{
    return maxWaitingBytes;
}

void WebEventDispatch::addEventModule(EventModule *eventModule, bool deleted)
{
    // The page can call this slot too, with null or with any object of its channel.
    if (!qobject_cast<EventModule *>(static_cast<QObject *>(eventModule)))
        return;
    EventData &entry = modules[eventModule->getName()];
    const EventData previous = std::exchange(entry, EventData{eventModule, deleted});
    eventModule->dispatch = this;
    if (previous.module && previous.deleted && previous.module != eventModule)
        delete previous.module;
}

QString WebEventDispatch::msgToQt(const QString &msg)
{
    if (!pageTrusted) {
        if (korvel::trace::on())
            korvel::traceRefusal(korvel::replyError::untrustedPage, pageOrigin,
                                 korvel::requestBytes(msg).size());
        return korvel::errorReply(korvel::replyError::untrustedPage);
    }
    if (korvel::trace::on())
        return tracedAnswer(msg);
    return answer(msg);
}

QString WebEventDispatch::answer(const QString &msg)
{
    try {
        return reply(korvel::requestBytes(msg), false);
    } catch (...) {
        return korvel::errorReply(korvel::replyError::internalFailure);
    }
}

QString WebEventDispatch::tracedAnswer(const QString &msg)
{
    // The module may delete this dispatcher: the trace keeps a copy of what it needs.
    korvel::RequestTrace request(pageOrigin);
    const QString text = answer(msg);
    request.end(text);
    return text;
}

QString WebEventDispatch::reply(const QByteArray &utf8, bool uploaded)
{
    using namespace korvel::replyError;
    if (korvel::trace::on())
        korvel::RequestTrace::textBytes(static_cast<std::size_t>(utf8.size()));
    json request;
    std::vector<EventModule::RoundedNumber> rounded;
    switch (korvel::parseRequest(utf8, request, rounded)) {
    case korvel::ParsedRequest::TooDeep:
        return korvel::errorReply(tooDeep);
    case korvel::ParsedRequest::NotJson:
        return korvel::errorReply(notJson);
    case korvel::ParsedRequest::Parsed:
        break;
    }
    if (request.is_null())
        request = json::object();
    if (!request.is_object())
        return korvel::errorReply(notObject);
    const json *moduleName = korvel::findMember(request, korvel::member::module);
    if (!moduleName)
        return controlReply(request, uploaded);
    if (!moduleName->is_string())
        return korvel::errorReply(needModuleName);
    const std::string &name = moduleName->get_ref<const std::string &>();
    const std::string event = korvel::requestEvent(request);
    if (korvel::trace::on())
        korvel::RequestTrace::route(name, request);
    if (!admits(name, event))
        return refusal(moduleNotAllowed);
    const korvel::BinaryValues placed = korvel::placeBinaryValues(request, parts->transfers);
    switch (placed) {
    case korvel::BinaryValues::Malformed:
        return korvel::errorReply(malformedBinary);
    case korvel::BinaryValues::NotAvailable:
        return korvel::errorReply(binaryNotAvailable);
    case korvel::BinaryValues::None:
    case korvel::BinaryValues::Placed:
        break;
    case korvel::BinaryValues::PlacedStreams:
        return replyTakingStreams(name, event, request, std::move(rounded));
    }
    return replyRouted(name, event, request, std::move(rounded));
}

// A stream that the module did not take while it handled the request is cancelled: nothing
// else could take it.
QString WebEventDispatch::replyTakingStreams(const std::string &name, const std::string &event,
                                             json &request,
                                             std::vector<EventModule::RoundedNumber> rounded)
{
    const QPointer<WebEventDispatch> self(this);
    const QString text = replyRouted(name, event, request, std::move(rounded));
    if (self)
        parts->transfers.dropUntakenStreams();
    return text;
}

QString WebEventDispatch::replyRouted(const std::string &name, const std::string &event,
                                      json &request,
                                      std::vector<EventModule::RoundedNumber> rounded)
{
    using namespace korvel::replyError;
    const auto found = modules.find(name);
    if (found == modules.end() || !found->second.module)
        return korvel::errorReply(noModuleHandler);
    json id = korvel::requestId(request);
    if (!id.is_null() && parts->pending.isPending(id))
        return korvel::errorReply(idAlreadyPending);
    const bool betweenDocuments = parts->pending.holdsLaterMessages();
    korvel::Deferral deferral(this, name, event, request, std::move(id));
    const korvel::RoundedNumbersScope roundedNumbers(request, std::move(rounded));
    parts->watchers.tell(name, event);
    // From here on the module may delete this dispatcher: touch no member. Watched only when it
    // matters, so that the common request pays nothing for it.
    const QPointer<WebEventDispatch> self(betweenDocuments ? this : nullptr);
    std::optional<Answer> answer;
    try {
        answer = handleRequest(*found->second.module, event, request, deferral);
    } catch (...) {
        return korvel::errorReply(handlerFailed);
    }
    if (!answer)
        return deferral.accept();
    if (betweenDocuments && self && deferral.hasId())
        return answerLater(deferral, std::move(*answer));
    try {
        return channelText(this, korvel::replyText(answer->member, std::move(answer->value)));
    } catch (const json::type_error &) {
        return korvel::errorReply(replyNotUtf8);
    }
}

QString WebEventDispatch::controlReply(const json &request, bool uploaded)
{
    using namespace korvel::replyError;
    const json cancelled = korvel::cancelledId(request);
    if (!cancelled.is_null())
        return cancelReply(cancelled);
    if (korvel::acceptsTextTickets(request)) {
        parts->transfers.readTextsByTicket();
        return korvel::acceptReply();
    }
    if (const auto sizes = korvel::streamSizes(request)) {
        const auto reservation = parts->transfers.reserveStreams(*sizes);
        if (!reservation)
            return korvel::errorReply(transferUnavailable);
        if (reservation->tickets.empty())
            return korvel::errorReply(tooManyStreams);
        return korvel::streamsReply(reservation->port, reservation->tickets);
    }
    const std::string opened = korvel::openedStream(request);
    if (!opened.empty()) {
        const auto port = parts->transfers.openStream(opened);
        return port ? korvel::streamReply(*port) : korvel::errorReply(binaryNotAvailable);
    }
    if (const auto sizes = korvel::uploadSizes(request)) {
        const auto reservation =
            parts->transfers.reserveUploads(*sizes, static_cast<std::size_t>(maxUploadBytes));
        if (!reservation)
            return korvel::errorReply(transferUnavailable);
        if (reservation->tickets.empty())
            return korvel::errorReply(tooLarge);
        return korvel::uploadReply(reservation->port, reservation->tickets);
    }
    const std::string receipt = uploaded ? std::string() : korvel::textReceipt(request);
    if (receipt.empty())
        return korvel::errorReply(needModuleName);
    const auto text = parts->transfers.takeUpload(receipt);
    if (!text)
        return korvel::errorReply(binaryNotAvailable);
    return reply(korvel::requestBytes(*text), true);
}

// A request that the rule of the document no longer admits stays as it is: its module must not
// hear of the page again.
QString WebEventDispatch::cancelReply(const json &id)
{
    using namespace korvel::replyError;
    if (allowsModule) {
        const auto name = parts->pending.nameOf(id);
        if (name && !allowsModule(name->module, name->event))
            return refusal(moduleNotAllowed);
    }
    return parts->pending.cancel(id) ? korvel::toText(json::object())
                                     : korvel::errorReply(notPending);
}

void WebEventDispatch::brostcastToWeb(const std::string &module, const std::string &event,
                                      json &envelope)
{
    const std::vector<korvel::BinaryValue> values = korvel::takeBinaryValues(envelope);
    if (std::any_of(values.begin(), values.end(),
                    [](const korvel::BinaryValue &value) { return value.stream.has_value(); })) {
        qWarning("Korvel: a broadcast was not sent: it holds a stream, which no two pages "
                 "could share");
        dropStreams(korvel::pageText(envelope, values));
        return;
    }
    // Serialized once before the first page, so that a failure reaches the caller of broadcast.
    korvel::PageText text = korvel::pageText(envelope, values);
    // A receiver may destroy dispatchers, or make new ones, while the signal is delivered.
    std::vector<QPointer<WebEventDispatch>> receivers(dispatchers.begin(), dispatchers.end());
    std::size_t pages = 0;
    for (const auto &dispatcher : receivers) {
        if (!dispatcher || !dispatcher->admits(module, event))
            continue;
        // every page gets tickets of its own for the binary values
        pages +=
            dispatcher->sendToPage(text.offers.empty() ? text : korvel::pageText(envelope, values));
    }
    if (korvel::trace::on())
        korvel::tracePush(module, envelope, text.utf8.size(), pages);
}

bool WebEventDispatch::sendToPage(korvel::PageText text)
{
    if (!pageTrusted)
        return false;
    const QString channel = channelText(this, std::move(text));
    if (channel.isNull())
        return false;
    emit signalToWeb(channel);
    return true;
}
