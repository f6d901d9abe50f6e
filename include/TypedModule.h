#pragma once

// Typed modules: a module's requests and pushes declared once, as C++ types, with the checks of
// the page's data, the replies and the pushes done by the library. Header-only, over EventModule.

#include "EventModule.h"
#include "PendingReply.h"
#include "TypedCodecs.h"
#include "TypedFields.h"
#include "TypedStreams.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

class QThreadPool;

namespace korvel {

namespace detail {
enum class Kind { Request, Later, Push };
// the data of an event whose data is void: no value of it is ever made
struct NoData
{
};
template <typename T> using Value = std::conditional_t<std::is_void_v<T>, NoData, T>;
} // namespace detail

/// Thrown by a typed handler, answers the request with {"error": error}.
struct Failure
{
    nlohmann::json error;
};

/// A request answered in its reply: Data is what the page sends (void: nothing is read),
/// Reply what it gets (void: no data).
template <typename DataType, typename ReplyType> struct Request
{
    static constexpr detail::Kind kind = detail::Kind::Request;
    using Data = DataType;
    using Reply = ReplyType;
    using Progress = void;
};

/// A request answered later through a Pending<E>, with progress notices of type ProgressType.
template <typename DataType, typename ReplyType, typename ProgressType = void> struct Later
{
    static constexpr detail::Kind kind = detail::Kind::Later;
    using Data = DataType;
    using Reply = ReplyType;
    using Progress = ProgressType;
};

/// A push (or broadcast) of the module with data of type DataType (void: without data).
template <typename DataType = void> struct Push
{
    static constexpr detail::Kind kind = detail::Kind::Push;
    using Data = DataType;
};

/// The events of a module: its requests, later requests and pushes.
template <typename... Event> struct Events
{
};

template <typename Event> class Pending;

namespace detail {

template <typename Event> constexpr bool isPush = Event::kind == Kind::Push;
template <typename Event> constexpr bool isLater = Event::kind == Kind::Later;

// The signature of the one pure virtual handler of \a Event: void for a push, which has none.
template <typename Event> constexpr auto handlerSignature()
{
    if constexpr (isPush<Event>) {
        return Tag<void>{};
    } else {
        using Data = typename Event::Data;
        using Reply = typename Event::Reply;
        if constexpr (isLater<Event> && std::is_void_v<Data>)
            return Tag<void(Event, Pending<Event>)>{};
        else if constexpr (isLater<Event>)
            return Tag<void(Event, Data, Pending<Event>)>{};
        else if constexpr (std::is_void_v<Data>)
            return Tag<Reply(Event)>{};
        else
            return Tag<Reply(Event, Data)>{};
    }
}

// The handler of \a Event that the module overrides, of the signature above.
template <typename Event, typename = typename decltype(handlerSignature<Event>())::Type>
class Handler
{
protected:
    ~Handler() = default;
};

template <typename Event, typename Reply, typename... Argument>
class Handler<Event, Reply(Argument...)>
{
public:
    virtual Reply handle(Argument...) = 0;

protected:
    ~Handler() = default;
};

template <typename Event, typename... Events>
constexpr bool declares = (std::is_same_v<Event, Events> || ...);

} // namespace detail

/// The handle of a request of the later event \a Event, as PendingReply is for any request:
/// copies share one request, and every member may be used on any thread.
template <typename Event> class Pending
{
public:
    using Reply = typename Event::Reply;
    using Progress = typename Event::Progress;

    explicit Pending(PendingReply reply)
        : reply(std::move(reply))
    {}

    /// Answers the request with \a value, or with the error of a value that the page cannot
    /// hold (a 64-bit integer above 2^53), unless it is settled or cancelled. The value is taken:
    /// its strings and binary data are moved into the answer, not copied, when it is passed
    /// with std::move.
    void resolve(detail::Value<Reply> value) const
    {
        static_assert(!std::is_void_v<Reply>, "the reply is void: call resolve()");
        nlohmann::json data;
        detail::Problem problem;
        if (!detail::writeData<Reply>(std::move(value), data, problem))
            reply.reject(problem.error("invalid reply data"));
        else
            reply.resolve(std::move(data));
    }

    /// Answers the request with no data, for an event whose reply is void.
    void resolve() const
    {
        static_assert(std::is_void_v<Reply>, "the reply is not void: resolve it with a value");
        reply.resolve();
    }

    /// Answers the request with the failure \a error, unless it is settled or cancelled.
    void reject(nlohmann::json error) const { reply.reject(std::move(error)); }

    /// Sends a progress notice, taking \a value as resolve does. Throws std::out_of_range for a
    /// value that the page cannot hold, and nlohmann::json::type_error for a string that is not
    /// valid UTF-8.
    void progress(detail::Value<Progress> value) const
    {
        static_assert(!std::is_void_v<Progress>, "the event declares no progress");
        nlohmann::json data;
        detail::Problem problem;
        if (!detail::writeData<Progress>(std::move(value), data, problem))
            throw std::out_of_range(problem.message("invalid progress data"));
        reply.progress(std::move(data));
    }

    /// As PendingReply::isCancelled.
    bool isCancelled() const { return reply.isCancelled(); }

    /// As PendingReply::onCancel.
    void onCancel(std::function<void()> handler) const { reply.onCancel(std::move(handler)); }

    /// Runs \a work on \a pool (the global pool when null) and answers with what it returns; a
    /// Failure it throws is answered as its error, another exception as PendingReply does.
    void runInThreadPool(std::function<Reply(const Pending &)> work,
                         QThreadPool *pool = nullptr) const
    {
        reply.runInThreadPool(
            [work = std::move(work)](const PendingReply &running) -> nlohmann::json {
                const Pending typed(running);
                try {
                    if constexpr (std::is_void_v<Reply>) {
                        work(typed);
                        typed.resolve();
                    } else {
                        typed.resolve(work(typed));
                    }
                } catch (Failure &failure) {
                    typed.reject(std::move(failure.error));
                }
                // already settled: what is returned here is dropped
                return nullptr;
            },
            pool);
    }

    /// The untyped handle of the same request.
    const PendingReply &untyped() const { return reply; }

private:
    PendingReply reply;
};

/// A module whose events are those that \a Api declares: Api::module names it and Api::Events
/// lists its requests (Request, Later) and pushes (Push), each a struct with a static name.
/// The derived class overrides one handle() per request event; data of the wrong shape is
/// answered {"error":{"message":"invalid request data at <path>: …","path":"<path>"}} before
/// any handler runs. Events that Api does not declare as requests go on to
/// EventModule::onMessage and its shared modules.
template <typename Api, typename = typename Api::Events> class TypedModule;

template <typename Api, typename... Event>
class TypedModule<Api, Events<Event...>> : public EventModule, public detail::Handler<Event>...
{
public:
    TypedModule()
        : EventModule(Api::module)
    {}

    bool onMessage(const std::string &event, nlohmann::json &request) override
    {
        if ((serves<Event>(event, request) || ...))
            return true;
        return EventModule::onMessage(event, request);
    }

    using EventModule::broadcast;
    using EventModule::send;

    /// Pushes the declared push \a P with \a data to this module's page, as send() does,
    /// taking \a data as Pending::resolve does. Throws std::out_of_range for a value that the
    /// page cannot hold.
    template <typename P> void push(detail::Value<typename P::Data> data)
    {
        send(P::name, pushData<P>(std::move(data)));
    }

    /// Pushes the declared push \a P, whose data is void.
    template <typename P> void push()
    {
        checkPush<P, void>();
        send(P::name);
    }

    /// Broadcasts the declared push \a P with \a data to every page, as broadcast() does,
    /// taking \a data as push does.
    template <typename P> void broadcast(detail::Value<typename P::Data> data)
    {
        EventModule::broadcast(P::name, pushData<P>(std::move(data)));
    }

    /// Broadcasts the declared push \a P, whose data is void.
    template <typename P> void broadcast()
    {
        checkPush<P, void>();
        EventModule::broadcast(P::name);
    }

private:
    template <typename P, typename D> static constexpr void checkPush()
    {
        static_assert(detail::declares<P, Event...> && detail::isPush<P>,
                      "push<E> and broadcast<E> take only a Push that the module's Api declares");
        static_assert(std::is_same_v<typename P::Data, D>, "the push has data: pass it");
    }

    template <typename P> static nlohmann::json pushData(detail::Value<typename P::Data> &&data)
    {
        using Data = typename P::Data;
        checkPush<P, Data>();
        static_assert(!std::is_void_v<Data>, "the push has no data: call it without");
        nlohmann::json encoded;
        detail::Problem problem;
        if (!detail::writeData<Data>(std::move(data), encoded, problem))
            throw std::out_of_range(problem.message("invalid push data"));
        return encoded;
    }

    template <typename E> bool serves(const std::string &event, nlohmann::json &request)
    {
        if constexpr (detail::isPush<E>) {
            return false;
        } else {
            if (event != E::name)
                return false;
            serve<E>(request);
            return true;
        }
    }

    // Reads the request's data, refusing a wrong shape before anything else happens.
    template <typename E> void serve(nlohmann::json &request)
    {
        using Data = typename E::Data;
        if constexpr (std::is_void_v<Data>) {
            call<E>(request);
        } else {
            Data data{};
            detail::Problem problem;
            const auto found = request.find("data");
            noteRoundedNumbers(request, problem);
            if (!detail::readData<Data>(found == request.end() ? nullptr : &*found, data,
                                        problem)) {
                request["error"] = problem.error("invalid request data");
                return;
            }
            call<E>(request, std::move(data));
        }
    }

    // Tells \a problem which numbers of the request's data the parser rounded, by their places.
    static void noteRoundedNumbers(const nlohmann::json &request, detail::Problem &problem)
    {
        for (const RoundedNumber &number : roundedNumbers(request)) {
            const nlohmann::json::json_pointer at(number.at);
            if (request.contains(at))
                problem.rounded.emplace_back(&request.at(at), number.text);
        }
    }

    // Runs the handler of \a E with \a data and writes its answer into \a request.
    template <typename E, typename... Data> void call(nlohmann::json &request, Data &&...data)
    {
        using Reply = typename E::Reply;
        auto &handler = static_cast<detail::Handler<E> &>(*this);
        if constexpr (detail::isLater<E>) {
            const Pending<E> pending(deferReply(request));
            try {
                handler.handle(E{}, std::forward<Data>(data)..., pending);
            } catch (Failure &failure) {
                pending.reject(std::move(failure.error));
            }
        } else {
            try {
                if constexpr (std::is_void_v<Reply>) {
                    handler.handle(E{}, std::forward<Data>(data)...);
                } else {
                    nlohmann::json answer;
                    detail::Problem problem;
                    if (!detail::writeData<Reply>(handler.handle(E{}, std::forward<Data>(data)...),
                                                  answer, problem))
                        request["error"] = problem.error("invalid reply data");
                    else if (!answer.is_null())
                        request["response"] = std::move(answer);
                }
            } catch (Failure &failure) {
                request["error"] = std::move(failure.error);
            }
        }
    }
};

} // namespace korvel
