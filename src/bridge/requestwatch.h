#pragma once

// Who else learns which events a dispatcher hands to its modules: the test kit, which waits
// until a module has had an event. Exported for the kit alone, and not installed; while nothing
// watches, a request pays one test of an empty list.

#include "korvel_export.h"

#include <functional>
#include <string>
#include <vector>

class WebEventDispatch;

namespace korvel {

// Called with the module's name and the request's event ("" when it names none).
using RequestWatcher = std::function<void(const std::string &module, const std::string &event)>;

// Calls \a watcher for every request that \a dispatch hands to a module from now on, before the
// module handles it, until unwatchRequests(ticket) or until the dispatcher is destroyed. The
// watcher must neither route requests itself nor destroy the dispatcher. GUI thread only.
KORVEL_EXPORT int watchRequests(const WebEventDispatch *dispatch, RequestWatcher watcher);

// Stops the watcher of \a ticket on \a dispatch; does nothing when it has stopped already or the
// dispatcher is gone.
KORVEL_EXPORT void unwatchRequests(const WebEventDispatch *dispatch, int ticket);

// The watchers of one dispatcher, which goes with them.
class RequestWatchers
{
public:
    int watch(RequestWatcher watcher);
    void unwatch(int ticket);

    // Tells the watchers that \a module is handed a request for \a event.
    void tell(const std::string &module, const std::string &event)
    {
        if (!watches.empty())
            tellAll(module, event);
    }

private:
    struct Watch
    {
        int ticket;
        RequestWatcher watcher;
    };

    void tellAll(const std::string &module, const std::string &event);

    std::vector<Watch> watches;
};

} // namespace korvel
