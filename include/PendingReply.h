#pragma once

#include "korvel_export.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>

class QObject;
class QThreadPool;

namespace korvel {
struct PendingState;
struct PendingAccess;
} // namespace korvel

/// A request that a module answers later, taken with EventModule::deferReply. Copies share one
/// request; resolve, reject and progress may be called from any thread and reach the page on
/// the GUI thread in the order called. Safe to use and destroy on any thread, also once the
/// module, its dispatcher or the whole view is gone (it then does nothing). The application
/// object must outlive every handle that still settles.
class KORVEL_EXPORT PendingReply
{
public:
    /// Creates a handle that stands for no request: it does nothing and counts as cancelled.
    PendingReply();

    /// Answers the request with \a data (none when null), unless it is settled or cancelled.
    void resolve(nlohmann::json data = nullptr) const;

    /// Answers the request with the failure \a error, unless it is settled or cancelled.
    void reject(nlohmann::json error) const;

    /// Sends the progress notice \a data to the page while the request is neither settled nor
    /// cancelled. Throws nlohmann::json::type_error when a string in it is not valid UTF-8.
    void progress(nlohmann::json data) const;

    /// Returns true once the page cancelled the request, a new document replaced the one that
    /// sent it, the renderer process ended or its dispatcher was destroyed; a cancelled request is
    /// never answered.
    bool isCancelled() const;

    /// Runs \a handler on the GUI thread when the request is cancelled, at once when it already
    /// is; never once it is settled. Handlers run in the order they were added; one that holds a
    /// copy of this handle keeps the request from being abandoned until it ends.
    void onCancel(std::function<void()> handler) const;

    /// Runs \a work on \a pool (the global pool when null) and resolves the request with its
    /// result, or rejects it with the what() of the exception it throws. \a work gets this
    /// handle for progress and isCancelled; it does not start once the request is cancelled.
    void runInThreadPool(std::function<nlohmann::json(const PendingReply &)> work,
                         QThreadPool *pool = nullptr) const;

    /// Runs \a work on \a pool as above, then hands its result to \a keep on the GUI thread, after
    /// the progress notices that \a work sent, and answers with what \a keep returns: the result
    /// itself to send it as it is, or anything else in its place; an exception from \a keep
    /// rejects the request with its what(). \a keep runs in the context of \a receiver, such as
    /// the module, and may use its state without a lock. It does not run when \a work threw,
    /// when the request was cancelled or answered meanwhile, or once \a receiver is destroyed;
    /// the request is then abandoned unless another copy of the handle answers it.
    void runInThreadPool(std::function<nlohmann::json(const PendingReply &)> work,
                         QObject *receiver, std::function<nlohmann::json(nlohmann::json)> keep,
                         QThreadPool *pool = nullptr) const;

private:
    explicit PendingReply(std::shared_ptr<korvel::PendingState> state);

    // null for a handle that stands for no request
    std::shared_ptr<korvel::PendingState> state;

    friend struct korvel::PendingAccess;
};
