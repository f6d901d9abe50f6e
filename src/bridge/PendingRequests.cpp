/*
 * Keeps the requests that modules answer later in one table per dispatcher, from the moment a
 * module defers a call until a final message or a cancel removes the entry. Deferral::defer adds
 * the entry, accept returns the pending reply and queues open, and deliver then passes messages
 * on. A message can be parked twice: in the entry while its call still runs, and in the waiting
 * list while the page may be changing documents. Dispatchers can vanish during callbacks, so they
 * are looked up or watched again before each use.
 */
#include "PendingRequests.h"

#include "../base/handover.h"
#include "WebEventDispatch.h"
#include "bridgetrace.h"
#include "dispatchparts.h"
#include "envelope.h"

#include <algorithm>
#include <utility>

using nlohmann::json;

namespace korvel {

namespace {

// Shared by all dispatchers and raised only when an entry was added, so no two entries get the
// same number.
std::uint64_t lastSerial = 0;

// the innermost module call that may defer its request, of whichever dispatcher: deferReply
// finds its request by the request alone
Deferral *currentDeferral = nullptr;

// Ends the trace's slice of the request \a serial named \a traceName, whose answer or failure
// is \a utf8.
void traceEnd(const std::string &traceName, std::uint64_t serial, const std::string &utf8)
{
    // The name is empty when tracing was off as the request was accepted, so no slice ends that
    // never began.
    if (trace::on() && !traceName.empty())
        traceLaterEnd(traceName, serial, utf8);
}

// Marks the request of \a entry cancelled and runs its handlers; the entry is out already.
template <typename Entry> void cancelEntry(Entry entry)
{
    if (trace::on() && !entry.traceName.empty())
        traceLaterCancel(entry.traceName, entry.serial);
    // The flag goes up before the handlers run, so a handler that asks isCancelled gets true and
    // the state's destructor posts no abandonment.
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

PendingRequests *pendingOf(const WebEventDispatch *dispatch)
{
    // Compares the pointer with the live dispatchers before following it, so a queued call may
    // pass one that was destroyed meanwhile.
    DispatchParts *parts = DispatchParts::of(dispatch);
    return parts ? &parts->pending : nullptr;
}

} // namespace

void PendingAccess::sendToPage(WebEventDispatch *dispatch, PageText text)
{
    dispatch->sendToPage(std::move(text));
}

void deliver(const WebEventDispatch *dispatch, const json &id, std::uint64_t serial, PageText text,
             bool final)
{
    if (PendingRequests *pending = pendingOf(dispatch))
        pending->deliver(id, serial, std::move(text), final);
}

void whenCancelled(const PendingState &state, std::function<void()> handler)
{
    PendingRequests *pending = pendingOf(state.dispatch);
    // The member moves the handler out only when it returns true, so it is still intact for the
    // direct call below. For a request that was answered rather than cancelled, it is dropped
    // without running.
    if (pending && pending->whenCancelled(state, handler))
        return;
    if (state.cancelled)
        handler();
}

PendingRequests::PendingRequests(WebEventDispatch &dispatch)
    : dispatch(dispatch)
{}

PendingRequests::Entry *PendingRequests::find(const json &id, std::uint64_t serial)
{
    const auto entry = table.find(id);
    // If the page cancels id 7 with serial 3 and sends id 7 again as serial 4, a late answer
    // carrying serial 3 finds nothing here and cannot answer the new request.
    return entry != table.end() && entry->second.serial == serial ? &entry->second : nullptr;
}

void PendingRequests::end(const json &id, const Entry &entry, const std::string &utf8)
{
    // The entry is read before the erase destroys it; callers must not use their entry pointer
    // afterwards.
    traceEnd(entry.traceName, entry.serial, utf8);
    table.erase(id);
}

void PendingRequests::emitAll(std::vector<Message> messages)
{
    // a receiver may destroy the dispatcher, and this with it
    const QPointer<WebEventDispatch> receiver(&dispatch);
    for (Message &message : messages) {
        if (!receiver)
            return;
        PendingAccess::sendToPage(receiver, std::move(message.text));
    }
}

void PendingRequests::open(const json &id, std::uint64_t serial)
{
    Entry *entry = find(id, serial);
    if (!entry)
        return;
    entry->inCall = false;
    std::vector<Message> held = std::exchange(entry->held, {});
    const auto final = std::find_if(held.begin(), held.end(),
                                    [](const Message &message) { return message.final; });
    // Another thread's progress may be queued behind the answer. Held progress, final, progress
    // becomes progress, final.
    if (final != held.end())
        held.erase(final + 1, held.end());
    // The entry stays in the table while its final message waits, so the page can still cancel the
    // request and the id stays taken.
    if (holding) {
        for (Message &message : held)
            waiting.push_back({id, serial, std::move(message)});
        return;
    }
    if (final != held.end())
        end(id, *entry, final->text.utf8);
    emitAll(std::move(held));
}

void PendingRequests::deliver(const json &id, std::uint64_t serial, PageText text, bool final)
{
    Entry *entry = find(id, serial);
    if (!entry)
        return;
    if (!final && trace::on() && !entry->traceName.empty())
        traceLaterProgress(serial, text.utf8.size());
    if (entry->inCall) {
        entry->held.push_back({std::move(text), final});
        return;
    }
    if (holding) {
        waiting.push_back({id, serial, {std::move(text), final}});
        return;
    }
    // Ended before the message is sent, since the receiver may reuse the id at once or destroy
    // this object.
    if (final)
        end(id, *entry, text.utf8);
    std::vector<Message> message;
    message.push_back({std::move(text), final});
    emitAll(std::move(message));
}

bool PendingRequests::cancel(const json &id)
{
    const auto found = table.find(id);
    if (found == table.end())
        return false;
    Entry entry = std::move(found->second);
    // Erased before the handlers run: they may change the table, and a second cancel of the same
    // id returns false.
    table.erase(found);
    cancelEntry(std::move(entry));
    return true;
}

void PendingRequests::cancelAll()
{
    holding = false;
    waiting.clear();
    // Taken out first: a cancel handler may defer or cancel other requests.
    std::map<json, Entry> cancelled = std::exchange(table, {});
    for (auto &request : cancelled)
        cancelEntry(std::move(request.second));
}

void PendingRequests::releaseLaterMessages()
{
    if (!holding)
        return;
    holding = false;
    std::vector<WaitingMessage> messages = std::exchange(waiting, {});
    // a receiver may destroy the dispatcher, and this with it
    const QPointer<WebEventDispatch> receiver(&dispatch);
    for (WaitingMessage &waited : messages) {
        if (!receiver)
            return;
        // Looked up anew for each message, because sending the previous one can run code that
        // cancels requests.
        const Entry *entry = find(waited.id, waited.serial);
        // cancelled by the page meanwhile
        if (!entry)
            continue;
        if (waited.message.final)
            end(waited.id, *entry, waited.message.text.utf8);
        PendingAccess::sendToPage(receiver, std::move(waited.message.text));
    }
}

bool PendingRequests::whenCancelled(const PendingState &state, std::function<void()> &handler)
{
    Entry *entry = find(state.id, state.serial);
    if (!entry)
        return false;
    entry->cancelHandlers.push_back(std::move(handler));
    return true;
}

std::optional<RequestName> PendingRequests::nameOf(const json &id) const
{
    const auto entry = table.find(id);
    return entry != table.end() ? std::optional<RequestName>(entry->second.name) : std::nullopt;
}

bool PendingRequests::add(const std::shared_ptr<PendingState> &state, RequestName name)
{
    // An entry already under this id is left untouched. The table holds the state weakly, so
    // dropping the last handle still abandons the request.
    return table.emplace(state->id, Entry{state->serial, state, std::move(name), {}, true, {}, {}})
        .second;
}

void PendingRequests::traceBegin(const json &id, std::uint64_t serial, std::string name)
{
    Entry *entry = find(id, serial);
    if (!entry)
        return;
    entry->traceName = std::move(name);
    traceLaterBegin(entry->traceName, serial);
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
    // Restored first, so that cancel handlers run below no longer find this finished call as the
    // current one.
    currentDeferral = enclosing;
    if (!state || accepted)
        return;
    // the module may have destroyed the dispatcher meanwhile
    PendingRequests *pending = pendingOf(dispatch);
    if (pending && pending->has(id, state->serial))
        pending->cancel(id);
}

PendingReply Deferral::defer()
{
    // Set even when no request can be made, so that the caller goes on to accept, which reports
    // the missing id or the clash.
    deferred = true;
    if (state || id.is_null() || clash)
        return PendingAccess::handle(state);
    PendingRequests *pending = pendingOf(dispatch);
    if (!pending)
        return PendingReply();
    auto made = std::make_shared<PendingState>(dispatch, id, module, lastSerial + 1);
    if (!pending->add(made, {module, event})) {
        clash = true;
        return PendingReply();
    }
    ++lastSerial;
    state = std::move(made);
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
    // Queued rather than called, so that the pending reply can leave msgToQt before any later
    // message is sent.
    postCall(courier(), [dispatch = dispatch, id = id, serial = state->serial] {
        if (PendingRequests *pending = pendingOf(dispatch))
            pending->open(id, serial);
    });
    return pendingReply(id);
}

void Deferral::traceBegin()
{
    if (PendingRequests *pending = pendingOf(dispatch))
        pending->traceBegin(id, state->serial, traceName(module, request));
}

PendingReply Deferral::deferCurrent(json &request)
{
    for (Deferral *scope = currentDeferral; scope; scope = scope->enclosing) {
        // Compared by address, so a copy of the request does not match. The walk outward lets an
        // outer module defer its own request while a nested call runs.
        if (&scope->request == &request)
            return scope->defer();
    }
    return PendingReply();
}

} // namespace korvel
