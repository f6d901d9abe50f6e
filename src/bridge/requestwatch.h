#pragma once

// Who else learns which events a dispatcher hands to its modules: the test kit, which waits
// until a module has had an event. Exported for the kit alone, and not installed; while nothing
// watches, a request pays one test of an empty list.

#include "korvel_export.h"

#include <functional>
#include <string>

class WebEventDispatch;

namespace korvel {

// Called with the module's name and the request's event ("" when it names none).
using RequestWatcher = std::function<void(const std::string &module, const std::string &event)>;

// Calls \a watcher for every request that \a dispatch hands to a module from now on, before the
// module handles it, until unwatchRequests(ticket) or until the dispatcher is destroyed. The
// watcher must not route requests itself. GUI thread only.
KORVEL_EXPORT int watchRequests(const WebEventDispatch *dispatch, RequestWatcher watcher);

// Stops the watcher of \a ticket; does nothing when it has stopped already.
KORVEL_EXPORT void unwatchRequests(int ticket);

// Tells the watchers of \a dispatch that \a module is handed a request for \a event.
void tellWatchers(const WebEventDispatch *dispatch, const std::string &module,
                  const std::string &event);

// Drops the watchers of a dispatcher that is going.
void forgetWatchers(const WebEventDispatch *dispatch);

} // namespace korvel
