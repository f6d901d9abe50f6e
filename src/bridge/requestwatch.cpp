/*
 * Keeps a list of request watchers per dispatcher and calls them in the order they were added. The
 * free functions reach that list through DispatchParts, while tellAll runs from the inline tell.
 * All lists share one unsynchronized ticket counter.
 */
#include "requestwatch.h"

#include "dispatchparts.h"

#include <algorithm>
#include <utility>

namespace korvel {

namespace {

// unique among all dispatchers, so that a ticket never stops another spy's watch
int lastTicket = 0;

} // namespace

int watchRequests(const WebEventDispatch *dispatch, RequestWatcher watcher)
{
    DispatchParts *parts = DispatchParts::of(dispatch);
    // 0 is never a real ticket, since the counter is incremented before use and so starts at 1.
    return parts ? parts->watchers.watch(std::move(watcher)) : 0;
}

void unwatchRequests(const WebEventDispatch *dispatch, int ticket)
{
    if (DispatchParts *parts = DispatchParts::of(dispatch))
        parts->watchers.unwatch(ticket);
}

int RequestWatchers::watch(RequestWatcher watcher)
{
    watches.push_back(Watch{++lastTicket, std::move(watcher)});
    return lastTicket;
}

void RequestWatchers::unwatch(int ticket)
{
    // An unknown ticket, 0 included, matches nothing and erases an empty range.
    watches.erase(std::remove_if(watches.begin(), watches.end(),
                                 [ticket](const Watch &watch) { return watch.ticket == ticket; }),
                  watches.end());
}

void RequestWatchers::tellAll(const std::string &module, const std::string &event)
{
    // Tickets stay meaningful when a watcher changes the list, where iterators would dangle. A
    // watcher added meanwhile is not told of this request.
    std::vector<int> tickets;
    for (const Watch &watch : watches)
        tickets.push_back(watch.ticket);
    // A watcher may stop itself or another one while it is told.
    for (const int ticket : tickets) {
        const auto watch = std::find_if(watches.begin(), watches.end(),
                                        [ticket](const Watch &w) { return w.ticket == ticket; });
        if (watch == watches.end())
            continue;
        // The copy keeps the callable alive if it unwatches itself or the vector reallocates
        // during the call.
        const RequestWatcher watcher = watch->watcher;
        watcher(module, event);
    }
}

} // namespace korvel
