#include "PendingReply.h"

#include "../base/handover.h"
#include "PendingRequests.h"
#include "envelope.h"

#include <QRunnable>
#include <QThread>
#include <QThreadPool>

#include <exception>
#include <utility>

using nlohmann::json;

namespace korvel {

PendingState::PendingState(WebEventDispatch *dispatch, json id, std::string module,
                           std::uint64_t serial)
    : dispatch(dispatch)
    , id(std::move(id))
    , module(std::move(module))
    , serial(serial)
    , courier(korvel::courier())
{}

PendingState::~PendingState()
{
    if (cancelled || settled.exchange(true))
        return;
    try {
        post(laterMessage(LaterKind::Failure, module, id, replyError::abandoned), true);
    } catch (...) {
        // out of memory: the page keeps waiting, but the destructor must not throw
    }
}

void PendingState::post(PageText text, bool final) const
{
    // Never anything of Korvel's here: this runs on the caller's thread.
    QObject *receiver = courier.data();
    if (!receiver)
        return;
    postCall(receiver,
             [dispatch = dispatch, id = id, serial = serial, text = std::move(text),
              final]() mutable { deliver(dispatch, id, serial, std::move(text), final); });
}

PendingReply PendingAccess::handle(std::shared_ptr<PendingState> state)
{
    return PendingReply(std::move(state));
}

const std::shared_ptr<PendingState> &PendingAccess::stateOf(const PendingReply &reply)
{
    return reply.state;
}

} // namespace korvel

using korvel::LaterKind;

PendingReply::PendingReply() = default;

PendingReply::PendingReply(std::shared_ptr<korvel::PendingState> state)
    : state(std::move(state))
{}

namespace {

// Sends the answer or failure of \a state unless it was settled or cancelled before.
void settle(korvel::PendingState *state, LaterKind kind, json value)
{
    if (!state || state->cancelled || state->settled.exchange(true))
        return;
    state->post(korvel::laterMessage(kind, state->module, state->id, std::move(value)), true);
}

} // namespace

void PendingReply::resolve(json data) const
{
    settle(state.get(), LaterKind::Answer, std::move(data));
}

void PendingReply::reject(json error) const
{
    settle(state.get(), LaterKind::Failure, std::move(error));
}

void PendingReply::progress(json data) const
{
    if (!state || state->cancelled || state->settled)
        return;
    state->post(korvel::laterMessage(LaterKind::Progress, state->module, state->id, std::move(data)),
                false);
}

bool PendingReply::isCancelled() const
{
    return !state || state->cancelled;
}

void PendingReply::onCancel(std::function<void()> handler) const
{
    if (!state) {
        handler();
        return;
    }
    // The registry is the GUI thread's: from another thread, register through the courier.
    QObject *receiver = state->courier.data();
    if (!receiver)
        return;
    if (QThread::currentThread() == receiver->thread()) {
        korvel::whenCancelled(*state, handler);
        return;
    }
    korvel::postCall(receiver, [state = state, handler = std::move(handler)] {
        korvel::whenCancelled(*state, handler);
    });
}

namespace {

// Runs \a step; when it throws, rejects \a reply with the what() of its exception and returns
// false.
template <typename Step> bool rejectOnThrow(const PendingReply &reply, Step step)
{
    try {
        step();
        return true;
    } catch (const std::exception &error) {
        reply.reject(error.what());
    } catch (...) {
        reply.reject(korvel::replyError::handlerFailed);
    }
    return false;
}

// Hands \a result to \a keep on the GUI thread, after the messages that \a reply sent before,
// and answers \a reply with what it returns; nothing runs once \a receiver is gone or the
// request is cancelled or settled.
void keepOnGuiThread(const PendingReply &reply, QPointer<QObject> receiver,
                     std::function<json(json)> keep, json result)
{
    const std::shared_ptr<korvel::PendingState> &state = korvel::PendingAccess::stateOf(reply);
    QObject *courier = state ? state->courier.data() : nullptr;
    if (!courier)
        return;
    korvel::postCall(courier, [reply, state, receiver = std::move(receiver), keep = std::move(keep),
                               result = std::move(result)]() mutable {
        if (!receiver || state->cancelled || state->settled)
            return;
        json answer;
        if (rejectOnThrow(reply, [&] { answer = keep(std::move(result)); }))
            reply.resolve(std::move(answer));
    });
}

// Who looks at the result of runInThreadPool's work on the GUI thread before it is sent; no one
// when keep is empty.
struct Keeper
{
    QPointer<QObject> receiver;
    std::function<json(json)> keep;
};

// The task of runInThreadPool, made whole before it is handed to the pool.
class PoolTask : public QRunnable
{
public:
    PoolTask(PendingReply reply, std::function<json(const PendingReply &)> work, Keeper keeper)
        : reply(std::move(reply))
        , work(std::move(work))
        , keeper(std::move(keeper))
    {}

    void run() override
    {
        korvel::takeOver();
        if (reply.isCancelled())
            return;
        json result;
        if (!rejectOnThrow(reply, [this, &result] { result = work(reply); }))
            return;
        if (!keeper.keep) {
            reply.resolve(std::move(result));
            return;
        }
        keepOnGuiThread(reply, std::move(keeper.receiver), std::move(keeper.keep),
                        std::move(result));
    }

private:
    const PendingReply reply;
    const std::function<json(const PendingReply &)> work;
    Keeper keeper;
};

void startPoolTask(QThreadPool *pool, PoolTask *task)
{
    QThreadPool *target = pool ? pool : QThreadPool::globalInstance();
    korvel::handOver();
    // the pool deletes the task once it has run
    target->start(task);
}

} // namespace

void PendingReply::runInThreadPool(std::function<json(const PendingReply &)> work,
                                   QThreadPool *pool) const
{
    startPoolTask(pool, new PoolTask(*this, std::move(work), Keeper()));
}

void PendingReply::runInThreadPool(std::function<json(const PendingReply &)> work,
                                   QObject *receiver, std::function<json(json)> keep,
                                   QThreadPool *pool) const
{
    startPoolTask(pool, new PoolTask(*this, std::move(work),
                                     Keeper{QPointer<QObject>(receiver), std::move(keep)}));
}
