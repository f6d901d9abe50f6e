#pragma once

#include "EventModule.h"
#include "korvel_export.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class QByteArray;

namespace korvel {
struct DispatchParts;
struct PageText;
struct PendingAccess;
namespace transport {
class Link;
}
} // namespace korvel

/// The bridge object of one page, published on its web channel as "WebEventDispatch": it
/// routes the page's requests to the modules registered by name and carries their pushes.
///
/// Every live dispatcher is in one process-wide list, through which broadcasts reach every
/// page. All members are used on the GUI thread.
class KORVEL_EXPORT WebEventDispatch : public QObject
{
    Q_OBJECT

public:
    /// Creates a dispatcher with an empty registry and puts it at the end of the list of
    /// live dispatchers.
    explicit WebEventDispatch(QObject *parent = nullptr);

    /// Deletes the modules that it owns and leaves the list of live dispatchers.
    ~WebEventDispatch() override;

    /// The most bytes that the page may have on its way to the host beside its request texts
    /// (binary values, and request texts above 1 MiB) before a request takes them, by default
    /// 256 MiB. A request over it is answered "request is too large" and nothing of it is read.
    void setMaxUploadBytes(qint64 bytes);

    /// Returns the limit that setMaxUploadBytes set.
    qint64 getMaxUploadBytes() const;

    /// The most bytes that may wait for the page to fetch them (binary values, and texts above
    /// 1 MiB to a client that reads them by ticket), by default 256 MiB. A reply or later answer
    /// over it is answered "reply is too large"; a push, broadcast or progress notice over it is
    /// not sent (the library warns).
    void setMaxWaitingBytes(qint64 bytes);

    /// Returns the limit that setMaxWaitingBytes set.
    qint64 getMaxWaitingBytes() const;

signals:
    /// Carries a push or broadcast envelope to the page.
    void signalToWeb(const QString &json);

public slots:
    /// Routes the request envelope \a msg to its module and returns the reply envelope, or
    /// {"pending":<id>} for a request that the module answers later on signalToWeb; also takes
    /// the page's {"cancel":<id>}. Never throws: every failure is answered with an "error" reply.
    /// While its view shows a document of an origin that the view does not trust, calls no
    /// module and answers "page origin is not trusted"; for a module or event that the view's
    /// rule for the document leaves out (WebEngineView::setAllowedModules), also for a cancel of
    /// a request to it, calls no module and answers "module is not allowed for this page".
    QString msgToQt(const QString &msg);

    /// Registers \a eventModule under its name, replacing (and, when owned, deleting) the
    /// module registered there before, and links the module to this dispatcher for its
    /// pushes. With \a deleted true the dispatcher owns the module, which no one else may then
    /// own or delete; with false the caller keeps it alive for as long as the entry exists.
    /// A module must not replace the module whose request is being handled. A null pointer or
    /// an object that is not an EventModule is ignored.
    void addEventModule(EventModule *eventModule, bool deleted = true);

private:
    struct EventData
    {
        EventModule *module;
        bool deleted;
    };

    // true when the rule of the document in the view lets \a event of \a module through
    bool admits(const std::string &module, const std::string &event) const
    {
        return !allowsModule || allowsModule(module, event);
    }
    // Sends the broadcast \a envelope of \a event of \a module to the pages that admit it.
    static void brostcastToWeb(const std::string &module, const std::string &event,
                               nlohmann::json &envelope);
    // Emits signalToWeb, unless the view shows a document that it does not trust; makes the
    // text's offers first. false when nothing was sent.
    bool sendToPage(korvel::PageText text);
    // The reply to the request text \a msg of a trusted document.
    QString answer(const QString &msg);
    // The same, written to the trace.
    QString tracedAnswer(const QString &msg);
    // The reply to the request text \a utf8; \a uploaded for a text that came over the byte path.
    QString reply(const QByteArray &utf8, bool uploaded);
    // The reply of the module \a name to a request whose binary values are in place; the same,
    // for a request that carried page streams, which are cancelled unless the module took them.
    QString replyRouted(const std::string &name, const std::string &event,
                        nlohmann::json &request,
                        std::vector<EventModule::RoundedNumber> rounded);
    QString replyTakingStreams(const std::string &name, const std::string &event,
                               nlohmann::json &request,
                               std::vector<EventModule::RoundedNumber> rounded);
    // The reply to a request that names no module, addressed to the dispatcher itself.
    QString controlReply(const nlohmann::json &request, bool uploaded);
    QString cancelReply(const nlohmann::json &id);
    // The view's news of its page, passed on to the parts: a navigation that may replace the
    // document has started; it ended and left the document in place; the document has ended.
    void navigationStarted();
    void documentStayed();
    void documentEnded();
    // Links the page's transfers to the byte path of the view.
    void linkTransport(korvel::transport::Link *link);

    // registry by module name (UTF-8 bytes)
    std::unordered_map<std::string, EventData> modules;
    // false while the view shows a document that it does not trust: its requests are refused
    // and no push or broadcast is sent to it
    bool pageTrusted = true;
    // the origin of the document in the view, for the trace; empty without a view
    std::string pageOrigin;
    // the rule of the document in the view, set by the view; empty while it reaches every module
    std::function<bool(const std::string &module, const std::string &event)> allowsModule;
    qint64 maxUploadBytes = qint64(256) << 20;
    qint64 maxWaitingBytes = qint64(256) << 20;
    // what later features keep for the page: pending requests, transfers, watchers
    const std::unique_ptr<korvel::DispatchParts> parts;

    friend class EventModule;
    friend class WebEngineView;
    friend struct korvel::DispatchParts;
    friend struct korvel::PendingAccess;
};
