#pragma once

// The requests that modules answer later. The registry of pending requests is the GUI
// thread's alone; a PendingReply on another thread reaches it only through queued calls to a
// courier object that lives as long as the application.

#include "PendingReply.h"
#include "envelope.h"

#include <QPointer>
#include <QString>

#include <nlohmann/json.hpp>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class WebEventDispatch;

namespace korvel {

// The one request that every copy of a PendingReply stands for; destroyed on whichever thread
// drops the last copy, which abandons the request when it is still unsettled.
struct PendingState
{
    PendingState(WebEventDispatch *dispatch, nlohmann::json id, std::string module,
                 std::uint64_t serial);
    ~PendingState();

    // Hands \a text to the GUI thread for the page; \a final ends the request there.
    void post(PageText text, bool final) const;

    // names the registry entry; dereferenced on the GUI thread only, once the entry is found
    WebEventDispatch *const dispatch;
    const nlohmann::json id;
    const std::string module;
    // tells this request from a later one that the page sends with the same id
    const std::uint64_t serial;
    const QPointer<QObject> courier;
    // true once resolve, reject or abandonment has sent the answer
    std::atomic<bool> settled{false};
    // true once the request was cancelled; set on the GUI thread
    std::atomic<bool> cancelled{false};
};

// Makes the handles that stand for a request, and sends their later messages: only the
// pending-request table does.
struct PendingAccess
{
    static PendingReply handle(std::shared_ptr<PendingState> state);
    // null for a handle that stands for no request
    static const std::shared_ptr<PendingState> &stateOf(const PendingReply &reply);
    // Emits \a text on \a dispatch's signalToWeb, as for a push: never to a document that its
    // view does not trust.
    static void sendToPage(WebEventDispatch *dispatch, PageText text);
};

// Sends \a text to the page of the request, held back while its module call still runs;
// \a final ends the request. Does nothing for a request that is no longer pending, nor once
// \a dispatch is gone.
void deliver(const WebEventDispatch *dispatch, const nlohmann::json &id, std::uint64_t serial,
             PageText text, bool final);

// What a pending request asked for.
struct RequestName
{
    std::string module;
    std::string event;
};

// The requests of one dispatcher that its modules answer later, by the page's id (numbers and
// strings, compared as JSON), and the later messages that wait while its page may be between two
// documents.
class PendingRequests
{
public:
    explicit PendingRequests(WebEventDispatch &dispatch);

    PendingRequests(const PendingRequests &) = delete;
    PendingRequests &operator=(const PendingRequests &) = delete;

    bool isPending(const nlohmann::json &id) const { return table.count(id) != 0; }

    // The module and event of the pending request \a id; none when there is none.
    std::optional<RequestName> nameOf(const nlohmann::json &id) const;

    // Cancels the pending request \a id; false when there is none.
    bool cancel(const nlohmann::json &id);

    // Cancels every pending request and drops the messages that it holds back.
    void cancelAll();

    // The page has started a navigation that may replace its document: from now on the later
    // messages of its requests wait, since the engine may hand them to the next document.
    // cancelAll ends the wait once the next document has begun.
    void holdLaterMessages() { holding = true; }

    // The navigation ended and left the document in place: the messages that waited go to it.
    void releaseLaterMessages();

    // true while the later messages wait
    bool holdsLaterMessages() const { return holding; }

    // See deliver.
    void deliver(const nlohmann::json &id, std::uint64_t serial, PageText text, bool final);

    // Lets the messages of a request go to the page once msgToQt has returned its pending reply.
    void open(const nlohmann::json &id, std::uint64_t serial);

    // Keeps \a handler to run when the request of \a state is cancelled; false, with \a handler
    // left as it was, when the request is not pending.
    bool whenCancelled(const PendingState &state, std::function<void()> &handler);

    // Makes the entry of the request of \a state, which asked for \a name; false when its id
    // is pending already.
    bool add(const std::shared_ptr<PendingState> &state, RequestName name);

    // true while the request \a id of \a serial is pending
    bool has(const nlohmann::json &id, std::uint64_t serial) { return find(id, serial); }

    // Begins the trace's slice of the request \a id of \a serial, named \a name.
    void traceBegin(const nlohmann::json &id, std::uint64_t serial, std::string name);

private:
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

    struct WaitingMessage
    {
        nlohmann::json id;
        std::uint64_t serial;
        Message message;
    };

    Entry *find(const nlohmann::json &id, std::uint64_t serial);
    // Sends \a messages in turn, while the dispatcher lasts.
    void emitAll(std::vector<Message> messages);
    // Ends the request \a id of \a entry, whose final message is \a utf8.
    void end(const nlohmann::json &id, const Entry &entry, const std::string &utf8);

    WebEventDispatch &dispatch;
    std::map<nlohmann::json, Entry> table;
    // true while the page may be between two documents
    bool holding = false;
    // the later messages that wait meanwhile, in the order they came
    std::vector<WaitingMessage> waiting;
};

// Runs \a handler when the request of \a state is cancelled, at once when it already is.
void whenCancelled(const PendingState &state, std::function<void()> handler);

// One module call for a request, during which the module may defer it. Scopes nest when a
// module call runs another request, through a nested event loop for instance.
class Deferral
{
public:
    // \a event must outlive the deferral.
    Deferral(WebEventDispatch *dispatch, const std::string &module, const std::string &event,
             nlohmann::json &request, nlohmann::json id);
    // Cancels a deferral that was not accepted: the module declined or failed after all.
    ~Deferral();

    Deferral(const Deferral &) = delete;
    Deferral &operator=(const Deferral &) = delete;

    // The handle for the request in hand; the same request for every call.
    PendingReply defer();

    bool isDeferred() const { return deferred; }

    // true when the request carries an id, and so can be answered later
    bool hasId() const { return !id.is_null(); }

    // The reply for a deferred request that the module took: {"pending":<id>}, or an error
    // when the request has no id or its id was taken meanwhile. The later messages follow
    // once the reply has been returned.
    QString accept();

    // The handle for \a request, when a module call for it is running; otherwise a handle
    // that stands for no request.
    static PendingReply deferCurrent(nlohmann::json &request);

private:
    // Begins the trace's slice of the accepted request.
    void traceBegin();

    WebEventDispatch *const dispatch;
    const std::string module;
    const std::string &event;
    nlohmann::json &request;
    const nlohmann::json id;
    std::shared_ptr<PendingState> state;
    bool deferred = false;
    // true when a nested request took the id before this one was deferred
    bool clash = false;
    bool accepted = false;
    Deferral *const enclosing;
};

} // namespace korvel
