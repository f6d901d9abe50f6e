/*
 * Wraps a module's events in JSON envelopes and hands them to the page side. A send goes through
 * the dispatcher that the module is linked to, and a broadcast through a static function of the
 * dispatcher class, so it needs no such link. In the other direction, requests that a module does
 * not handle itself fall through to its attached shared modules, which are counted by reference.
 */
#include "EventModule.h"

#include "PendingRequests.h"
#include "ShareEventModule.h"
#include "WebEventDispatch.h"
#include "bridgetrace.h"
#include "envelope.h"
#include "roundednumbers.h"

#include <utility>

using nlohmann::json;

namespace {

json eventEnvelope(const std::string &event)
{
    json envelope;
    envelope["event"] = event;
    return envelope;
}

json eventEnvelope(const std::string &event, json data)
{
    json envelope = eventEnvelope(event);
    envelope["data"] = std::move(data);
    return envelope;
}

} // namespace

EventModule::EventModule(std::string name)
    : QObject(nullptr)
    , name(std::move(name))
{}

EventModule::~EventModule()
{
    // Taken out first: releasing the last reference deletes a shared module, which releases
    // its own attachments in turn.
    const auto attached = std::exchange(shareModules, {});
    for (ShareEventModule *shareModule : attached)
        shareModule->detach();
}

const std::string EventModule::getName() const
{
    return name;
}

void EventModule::send(const std::string &event, const json &data)
{
    json envelope = eventEnvelope(event, data);
    sentToWeb(event, envelope);
}

void EventModule::send(const std::string &event, json &&data)
{
    json envelope = eventEnvelope(event, std::move(data));
    sentToWeb(event, envelope);
}

// The envelope then has no "data" member at all, which differs from sending a null value.
void EventModule::send(const std::string &event)
{
    json envelope = eventEnvelope(event);
    sentToWeb(event, envelope);
}

void EventModule::broadcast(const std::string &event, const json &data)
{
    json envelope = eventEnvelope(event, data);
    broadcastToWeb(event, envelope);
}

void EventModule::broadcast(const std::string &event, json &&data)
{
    json envelope = eventEnvelope(event, std::move(data));
    broadcastToWeb(event, envelope);
}

void EventModule::broadcast(const std::string &event)
{
    json envelope = eventEnvelope(event);
    broadcastToWeb(event, envelope);
}

// The pointer must not be null. Attaching the same module twice counts twice, and the destructor
// then detaches it twice.
void EventModule::addShareEventModule(ShareEventModule *shareModule)
{
    ++shareModule->refCount;
    shareModules.push_back(shareModule);
}

void EventModule::contextMenu(const json &, QMenu *) {}

bool EventModule::onMessage(const std::string &event, json &request)
{
    // Attachment order decides: the first module to return true ends the search. A handler must
    // not attach to this module meanwhile, as growing the vector would invalidate the loop.
    for (ShareEventModule *shareModule : shareModules) {
        if (shareModule->onMessage(event, request))
            return true;
    }
    return false;
}

PendingReply EventModule::deferReply(json &request)
{
    return korvel::Deferral::deferCurrent(request);
}

WebEventDispatch *EventModule::getWebEventDispatch() const
{
    return dispatch;
}

const std::vector<EventModule::RoundedNumber> &EventModule::roundedNumbers(const json &request)
{
    return korvel::RoundedNumbersScope::of(request);
}

void EventModule::sentToWeb(const std::string &event, json &envelope)
{
    // Unregistered, or its dispatcher is gone: there is no page to push to; or the page may not
    // hear of it.
    if (!dispatch || !dispatch->admits(name, event))
        return;
    envelope["module"] = name;
    if (!korvel::trace::on()) {
        dispatch->sendToPage(korvel::pageText(std::move(envelope)));
        return;
    }
    // The envelope is kept here because the trace reads it after the send.
    korvel::PageText text = korvel::pageText(envelope);
    // Taken before the call below, whose arguments are evaluated in no fixed order: the text might
    // already be moved from.
    const std::size_t bytes = text.utf8.size();
    korvel::tracePush(name, envelope, bytes, dispatch->sendToPage(std::move(text)));
}

void EventModule::broadcastToWeb(const std::string &event, json &envelope)
{
    // The page sees "*", while the real name travels beside the envelope for each page's rule to
    // judge.
    envelope["module"] = "*";
    WebEventDispatch::brostcastToWeb(name, event, envelope);
}
