#include "PendingRequests.h"

#include "WebEventDispatch.h"
#include "bridgetrace.h"
#include "envelope.h"
#include "handover.h"

#include <algorithm>
#include <map>
#include <unordered_map>
#include <utility>
#include <vector>

using nlohmann::json;

namespace korvel {

namespace {

struct Message
{
    PageText text;
    bool final;
};

struct Entry
{
    std::uint64_t serial;
    std::weak_ptr<PendingState> state;
    // what the request asked for, for the rule that a cancel of it must pass
    RequestName name;
    std::vector<std::function<void()>> cancelHandlers;
    // true until the pending reply has left msgToQt: messages wait in held till then
    bool inCall = true;
    std::vector<Message> held;
    // the request's name in the trace, once its slice began there
    std::string traceName;
};

// pending requests by dispatcher, then by the page's id (numbers and strings, compared as JSON)
using Table = std::map<json, Entry>;
std::unordered_map<const WebEventDispatch *, Table> registry;

struct WaitingMessage
{
    json id;
    std::uint64_t serial;
    Message message;
};

// The dispatchers whose page may be between two documents, with the later messages that wait
// meanwhile, in the order they came.
std::unordered_map<const WebEventDispatch *, std::vector<WaitingMessage>> waiting;

std::uint64_t lastSerial = 0;

// the innermost module call that may defer its request
Deferral *currentDeferral = nullptr;

// the pending request \a id of \a dispatch, whichever its serial
Entry *findPending(const WebEventDispatch *dispatch, const json &id)
{
    const auto table = registry.find(dispatch);
    if (table == registry.end())
        return nullptr;
    const auto entry = table->second.find(id);
    return entry != table->second.end() ? &entry->second : nullptr;
}

Entry *findEntry(const WebEventDispatch *dispatch, const json &id, std::uint64_t serial)
{
    Entry *entry = findPending(dispatch, id);
    return entry && entry->serial == serial ? entry : nullptr;
}

// Ends the trace's slice of \a entry, whose answer or failure is \a utf8.
void traceEnd(const Entry &entry, const std::string &utf8)
{
    if (trace::on() && !entry.traceName.empty())
        traceLaterEnd(entry.traceName, entry.serial, utf8);
}

void erase(const WebEventDispatch *dispatch, const json &id)
{
    const auto table = registry.find(dispatch);
    table->second.erase(id);
    if (table->second.empty())
        registry.erase(table);
}

void emitAll(WebEventDispatch *dispatch, std::vector<Message> messages)
{
    // a receiver may destroy the dispatcher
    const QPointer<WebEventDispatch> receiver(dispatch);
    for (Message &message : messages) {
        if (!receiver)
            return;
        PendingAccess::sendToPage(receiver, std::move(message.text));
    }
}

// Marks the request of \a entry cancelled and runs its handlers; the entry is out already.
void cancelEntry(Entry entry)
{
    if (trace::on() && !entry.traceName.empty())
        traceLaterCancel(entry.traceName, entry.serial);
    if (const auto state = entry.state.lock())
        state->cancelled = true;
    for (const auto &handler : entry.cancelHandlers) {
        try {
            handler();
        } catch (...) {
            // nobody is left to tell, and the other handlers must still run
        }
    }
}

// Keeps \a message of request \a id back while the page may be between two documents.
void wait(const WebEventDispatch *dispatch, const json &id, std::uint64_t serial,
          Message message)
{
    waiting[dispatch].push_back({id, serial, std::move(message)});
}

// Lets the messages of a request go to the page once msgToQt has returned its pending reply.
void open(WebEventDispatch *dispatch, const json &id, std::uint64_t serial)
{
    Entry *entry = findEntry(dispatch, id, serial);
    if (!entry)
        return;
    entry->inCall = false;
    std::vector<Message> held = std::exchange(entry->held, {});
    const auto final = std::find_if(held.begin(), held.end(),
                                    [](const Message &message) { return message.final; });
    if (final != held.end())
        held.erase(final + 1, held.end());
    if (holdsLaterMessages(dispatch)) {
        for (Message &message : held)
            wait(dispatch, id, serial, std::move(message));
        return;
    }
    if (final != held.end()) {
        traceEnd(*entry, final->text.utf8);
        erase(dispatch, id);
    }
    emitAll(dispatch, std::move(held));
}

} // namespace

void PendingAccess::sendToPage(WebEventDispatch *dispatch, PageText text)
{
    dispatch->sendToPage(std::move(text));
}

void deliver(WebEventDispatch *dispatch, const json &id, std::uint64_t serial, PageText text,
             bool final)
{
    Entry *entry = findEntry(dispatch, id, serial);
    if (!entry)
        return;
    if (!final && trace::on() && !entry->traceName.empty())
        traceLaterProgress(serial, text.utf8.size());
    if (entry->inCall) {
        entry->held.push_back({std::move(text), final});
        return;
    }
    if (holdsLaterMessages(dispatch)) {
        wait(dispatch, id, serial, {std::move(text), final});
        return;
    }
    if (final) {
        traceEnd(*entry, text.utf8);
        erase(dispatch, id);
    }
    std::vector<Message> message;
    message.push_back({std::move(text), final});
    emitAll(dispatch, std::move(message));
}

bool isPending(const WebEventDispatch *dispatch, const json &id)
{
    const auto table = registry.find(dispatch);
    return table != registry.end() && table->second.count(id) != 0;
}

std::optional<RequestName> pendingRequestName(const WebEventDispatch *dispatch, const json &id)
{
    const Entry *entry = findPending(dispatch, id);
    return entry ? std::optional<RequestName>(entry->name) : std::nullopt;
}

bool cancelPending(const WebEventDispatch *dispatch, const json &id)
{
    Entry *found = findPending(dispatch, id);
    if (!found)
        return false;
    Entry entry = std::move(*found);
    erase(dispatch, id);
    cancelEntry(std::move(entry));
    return true;
}

void cancelAllPending(const WebEventDispatch *dispatch)
{
    waiting.erase(dispatch);
    const auto table = registry.find(dispatch);
    if (table == registry.end())
        return;
    // Taken out first: a cancel handler may defer or cancel other requests.
    Table cancelled = std::move(table->second);
    registry.erase(table);
    for (auto &request : cancelled)
        cancelEntry(std::move(request.second));
}

void holdLaterMessages(const WebEventDispatch *dispatch)
{
    waiting.try_emplace(dispatch);
}

void releaseLaterMessages(WebEventDispatch *dispatch)
{
    const auto queue = waiting.find(dispatch);
    if (queue == waiting.end())
        return;
    std::vector<WaitingMessage> messages = std::move(queue->second);
    waiting.erase(queue);
    // a receiver may destroy the dispatcher
    const QPointer<WebEventDispatch> receiver(dispatch);
    for (WaitingMessage &waited : messages) {
        if (!receiver)
            return;
        const Entry *entry = findEntry(dispatch, waited.id, waited.serial);
        // cancelled by the page meanwhile
        if (!entry)
            continue;
        if (waited.message.final) {
            traceEnd(*entry, waited.message.text.utf8);
            erase(dispatch, waited.id);
        }
        PendingAccess::sendToPage(receiver, std::move(waited.message.text));
    }
}

bool holdsLaterMessages(const WebEventDispatch *dispatch)
{
    // asked for every request: most of the time no page is between two documents
    return !waiting.empty() && waiting.count(dispatch) != 0;
}

void whenCancelled(const PendingState &state, std::function<void()> handler)
{
    if (Entry *entry = findEntry(state.dispatch, state.id, state.serial))
        entry->cancelHandlers.push_back(std::move(handler));
    else if (state.cancelled)
        handler();
}

Deferral::Deferral(WebEventDispatch *dispatch, const std::string &module, const std::string &event,
                   json &request, json id)
    : dispatch(dispatch)
    , module(module)
    , event(event)
    , request(request)
    , id(std::move(id))
    , enclosing(currentDeferral)
{
    currentDeferral = this;
}

Deferral::~Deferral()
{
    currentDeferral = enclosing;
    if (state && !accepted && findEntry(dispatch, id, state->serial))
        cancelPending(dispatch, id);
}

PendingReply Deferral::defer()
{
    deferred = true;
    if (state || id.is_null() || clash)
        return PendingAccess::handle(state);
    Table &table = registry[dispatch];
    if (table.count(id) != 0) {
        clash = true;
        return PendingReply();
    }
    state = std::make_shared<PendingState>(dispatch, id, module, ++lastSerial);
    table.emplace(id, Entry{state->serial, state, {module, event}, {}, true, {}, {}});
    return PendingAccess::handle(state);
}

QString Deferral::accept()
{
    if (clash)
        return errorReply(replyError::idAlreadyPending);
    if (!state)
        return errorReply(replyError::noRequestId);
    accepted = true;
    if (trace::on())
        traceBegin();
    postCall(courier(), [dispatch = dispatch, id = id, serial = state->serial] {
        open(dispatch, id, serial);
    });
    return pendingReply(id);
}

void Deferral::traceBegin()
{
    Entry *entry = findEntry(dispatch, id, state->serial);
    if (!entry)
        return;
    entry->traceName = traceName(module, request);
    traceLaterBegin(entry->traceName, state->serial);
}

PendingReply Deferral::deferCurrent(json &request)
{
    for (Deferral *scope = currentDeferral; scope; scope = scope->enclosing) {
        if (&scope->request == &request)
            return scope->defer();
    }
    return PendingReply();
}

} // namespace korvel
