#pragma once

#include <QString>

// The least work that any JSON bridge over a QString does for one request, with the bridge's
// settings: UTF-8 out of the QString, parse, serialize, and UTF-8 back into a QString.
QString reserialized(const QString &text);

// The same for a request that a module answers with its own "data", done by hand: UTF-8 out of
// the QString, parse, "data" moved into the reply {"data":...}, serialize, and UTF-8 back.
QString answeredByHand(const QString &request);
