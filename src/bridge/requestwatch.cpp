#include "requestwatch.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace korvel {

namespace {

struct Watch
{
    int ticket;
    const WebEventDispatch *dispatch;
    RequestWatcher watcher;
};

std::vector<Watch> watches;
int lastTicket = 0;

} // namespace

int watchRequests(const WebEventDispatch *dispatch, RequestWatcher watcher)
{
    watches.push_back(Watch{++lastTicket, dispatch, std::move(watcher)});
    return lastTicket;
}

void unwatchRequests(int ticket)
{
    watches.erase(std::remove_if(watches.begin(), watches.end(),
                                 [ticket](const Watch &watch) { return watch.ticket == ticket; }),
                  watches.end());
}

void tellWatchers(const WebEventDispatch *dispatch, const std::string &module,
                  const std::string &event)
{
    if (watches.empty())
        return;
    std::vector<int> tickets;
    for (const Watch &watch : watches) {
        if (watch.dispatch == dispatch)
            tickets.push_back(watch.ticket);
    }
    // A watcher may stop itself or another one while it is told.
    for (const int ticket : tickets) {
        const auto watch = std::find_if(watches.begin(), watches.end(),
                                        [ticket](const Watch &w) { return w.ticket == ticket; });
        if (watch == watches.end())
            continue;
        const RequestWatcher watcher = watch->watcher;
        watcher(module, event);
    }
}

void forgetWatchers(const WebEventDispatch *dispatch)
{
    watches.erase(
        std::remove_if(watches.begin(), watches.end(),
                       [dispatch](const Watch &watch) { return watch.dispatch == dispatch; }),
        watches.end());
}

} // namespace korvel
