#pragma once

#include "PendingReply.h"

class QMenu;

namespace korvel {

// Pops \a menu up at the cursor without a nested event loop, which would stop the web engine,
// and resolves \a reply once the menu has closed and its chosen action, if any, has run. Takes
// the menu over: it is deleted after that. A cancelled request closes the menu.
void popUpMenu(QMenu *menu, const PendingReply &reply);

} // namespace korvel
