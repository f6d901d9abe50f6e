#pragma once

#include "PendingReply.h"
#include "korvel_export.h"

#include <QObject>
#include <QPointer>

#include <nlohmann/json.hpp>

#include <list>
#include <string>
#include <vector>

class QMenu;
class ShareEventModule;
class WebEventDispatch;

/// A named handler that serves one feature of a page: it answers the page's requests,
/// fills native context menus and pushes events to the page.
///
/// Modules live on the GUI thread and never have a Qt parent. A module registered with a
/// dispatcher with ownership is deleted by that dispatcher; otherwise the host deletes it,
/// and must keep it alive for as long as a dispatcher's registry names it.
class KORVEL_EXPORT EventModule : public QObject
{
    Q_OBJECT

public:
    /// Creates an unregistered module that the page addresses as \a name (UTF-8).
    explicit EventModule(std::string name);

    /// Releases one reference to each attached shared module; does not unregister.
    ~EventModule() override;

    /// Returns the name under which dispatchers register this module.
    const std::string getName() const;

    /// Pushes \a event with a copy of \a data to the page of the dispatcher that registered
    /// this module last; does nothing while that dispatcher does not exist.
    /// Throws nlohmann::json::type_error when a string in the envelope is not valid UTF-8.
    void send(const std::string &event, const nlohmann::json &data);

    /// Pushes \a event with \a data moved rather than copied, as send(event, data) does: for data
    /// that holds large binary values.
    void send(const std::string &event, nlohmann::json &&data);

    /// Pushes \a event without data, as send(event, data) does.
    void send(const std::string &event);

    /// Pushes \a event with a copy of \a data to the pages of all live dispatchers, in the
    /// order of their construction; needs no registration.
    /// Throws nlohmann::json::type_error when a string in the envelope is not valid UTF-8.
    void broadcast(const std::string &event, const nlohmann::json &data);

    /// Broadcasts \a event with \a data moved rather than copied, as broadcast(event, data) does.
    void broadcast(const std::string &event, nlohmann::json &&data);

    /// Broadcasts \a event without data, as broadcast(event, data) does.
    void broadcast(const std::string &event);

    /// Attaches \a shareModule (not null, never this module nor one that leads back to it):
    /// counts one reference to it and asks it, after those attached before, for the requests
    /// that the default onMessage passes on.
    void addShareEventModule(ShareEventModule *shareModule);

    /// Fills \a menu, a new empty parentless menu, for a "context-menu" request with \a data
    /// (the request's object, or a string). The menu is shown after the call when it holds an
    /// action, and is released once it has closed. The default adds nothing.
    virtual void contextMenu(const nlohmann::json &data, QMenu *menu);

    /// Handles \a event of a page request; returns true when the event was taken, with the
    /// answer written into \a request under "response" or, for a failure, "error".
    /// \a request belongs to the dispatcher and lives only for this call. The default asks the
    /// attached shared modules in order and stops at the first that takes the event.
    virtual bool onMessage(const std::string &event, nlohmann::json &request);

    /// Takes \a request, the one that onMessage (of this module or of a shared module it asks)
    /// is handling, to be answered later through the returned handle; onMessage then returns
    /// true and the page gets {"pending":<id>}. A request without an id is answered with the
    /// error "request has no id", and the handle then stands for no request; so does a handle
    /// asked for outside onMessage. Call it on the GUI thread.
    static PendingReply deferReply(nlohmann::json &request);

    /// A number of a request that the parser did not read as the page wrote it, because a
    /// double does not keep all of its digits: 9007199254740993 read as 9007199254740992,
    /// 1e-400 as 0.
    struct RoundedNumber
    {
        /// the JSON Pointer to the number in the request
        std::string at;
        /// the number as the page wrote it
        std::string text;
    };

    /// The rounded numbers of \a request, the one that onMessage is handling, in the order of
    /// the request's text; empty for nearly every request, and outside onMessage.
    static const std::vector<RoundedNumber> &roundedNumbers(const nlohmann::json &request);

protected:
    /// Returns the dispatcher that registered this module last, through which a module finds
    /// its view (the dispatcher's parent); null before that and once it is gone.
    WebEventDispatch *getWebEventDispatch() const;

private:
    void sentToWeb(const std::string &event, nlohmann::json &envelope);
    void broadcastToWeb(const std::string &event, nlohmann::json &envelope);

    // one entry, and one counted reference, per attachment, in the order of attachment
    std::list<ShareEventModule *> shareModules;
    const std::string name;
    // the dispatcher that registered this module last; null before that and once it is gone
    QPointer<WebEventDispatch> dispatch;

    friend class WebEventDispatch;
};
