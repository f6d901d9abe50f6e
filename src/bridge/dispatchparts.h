#pragma once

// What a dispatcher holds beside the fields of its description: the requests that its modules
// answer later, the transfers of its page's byte path, and the watchers of its requests. The
// dispatcher owns one, made and destroyed with it; the view tells the dispatcher where a
// document ends, and the dispatcher tells its parts.

#include "../transport/tickets.h"
#include "PendingRequests.h"
#include "requestwatch.h"

class WebEventDispatch;

namespace korvel {

struct DispatchParts
{
    explicit DispatchParts(WebEventDispatch &dispatch);

    // The parts of \a dispatch while it lives; null once it is gone, or for null. For the units
    // that hold a dispatcher's pointer beyond a call (a later answer, a spy). Defined beside the
    // list of live dispatchers, in WebEventDispatch.cpp, as the rest of this.
    static DispatchParts *of(const WebEventDispatch *dispatch);

    // The document in the view has ended: nothing of it reaches the next one.
    void documentEnded();

    transport::Transfers transfers;
    RequestWatchers watchers;
    PendingRequests pending;
};

} // namespace korvel
