#pragma once

// The URL schemes from which pages fetch what the host offers them, by ticket: "korvel:<ticket>"
// for documents of qrc: and http(s), "korvel-local:<ticket>" for documents of file:, which the
// engine lets reach local schemes only (and qrc: documents on Qt 6 only schemes that are not).
// The library registers both when it is loaded, before the application object exists, as the
// engine requires.

#include <QByteArray>

class QWebEngineProfile;

namespace korvel::transport {

// The header that a view's page puts on its requests of the schemes, with the view's mark.
extern const QByteArray viewMarkHeader;

// true when the scheme of \a url is one of the schemes
bool isOfferScheme(const QByteArray &scheme);

// true when the library registered the schemes; false when the application object already
// existed as it was loaded (it then said so with qCritical): no page can fetch bytes.
bool schemesRegistered();

// Serves the schemes on \a profile, once however many views share it.
void serveSchemesOn(QWebEngineProfile *profile);

} // namespace korvel::transport
