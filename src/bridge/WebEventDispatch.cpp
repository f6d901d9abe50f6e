#include "WebEventDispatch.h"

#include "MenuPopup.h"
#include "PendingRequests.h"
#include "envelope.h"
#include "requestwatch.h"

#include <QCursor>
#include <QMenu>
#include <QPointer>
#include <QScopeGuard>

#include <algorithm>
#include <utility>
#include <vector>

using nlohmann::json;

namespace {

// every live dispatcher, in order of construction
std::vector<WebEventDispatch *> dispatchers;

const std::string contextMenuEvent = "context-menu";

void showContextMenu(EventModule &module, const json &data, korvel::Deferral &deferral)
{
    // The module or a choice in the menu may delete the menu; the guard releases it otherwise.
    QPointer<QMenu> menu(new QMenu);
    auto release = qScopeGuard([&menu] { delete menu.data(); });
    // Objects and strings reach the module as they are, anything else as its compact text.
    if (data.is_object() || data.is_string())
        module.contextMenu(data, menu);
    else
        module.contextMenu(json(korvel::toUtf8Text(data)), menu);
    if (!menu || menu->actions().isEmpty())
        return;
    if (!deferral.hasId()) {
        menu->exec(QCursor::pos());
        return;
    }
    release.dismiss();
    korvel::popUpMenu(menu, deferral.defer());
}

// The reply that a module's answer in the request stands for. The request dies with the call,
// so the answer is moved, not copied.
json replyFrom(json &request)
{
    json reply = json::object();
    if (!request.is_object()) {
        reply["error"] = korvel::replyError::requestReplaced;
        return reply;
    }
    // A missing member counts as null; looking it up without adding it saves an insertion.
    const auto error = request.find("error");
    if (error != request.end() && !error->is_null()) {
        reply["error"] = std::move(*error);
        return reply;
    }
    const auto response = request.find("response");
    if (response != request.end() && !response->is_null())
        reply["data"] = std::move(*response);
    return reply;
}

// The reply to a request for \a module; null when the request is to be answered later.
json handleRequest(EventModule &module, json &request, korvel::Deferral &deferral)
{
    const json &eventValue = request["event"];
    const std::string event =
        eventValue.is_string() ? eventValue.get<std::string>() : std::string();
    if (event == contextMenuEvent) {
        showContextMenu(module, request["data"], deferral);
        return deferral.isDeferred() ? json() : json::object();
    }
    if (!module.onMessage(event, request))
        return json{{"error", event + korvel::replyError::noEventHandler}};
    return deferral.isDeferred() ? json() : replyFrom(request);
}

// The reply to a request that came while the page may be between two documents, as a later
// answer: the engine may hand a reply to the next document, so it waits until the page is known
// to have stayed.
QString answerLater(korvel::Deferral &deferral, json reply)
{
    const PendingReply later = deferral.defer();
    const auto error = reply.find("error");
    if (error != reply.end()) {
        later.reject(std::move(*error));
    } else {
        const auto data = reply.find("data");
        later.resolve(data != reply.end() ? std::move(*data) : json());
    }
    return deferral.accept();
}

} // namespace

WebEventDispatch::WebEventDispatch(QObject *parent)
    : QObject(parent)
{
    dispatchers.push_back(this);
}

WebEventDispatch::~WebEventDispatch()
{
    // Before the modules go: a module's cancel handlers may still use it.
    korvel::cancelAllPending(this);
    korvel::forgetWatchers(this);
    // Taken out first, so that a module's destructor cannot disturb the walk.
    const auto registry = std::exchange(modules, {});
    for (const auto &entry : registry) {
        if (entry.second.module && entry.second.deleted)
            delete entry.second.module;
    }
    const auto self = std::find(dispatchers.begin(), dispatchers.end(), this);
    if (self != dispatchers.end())
        dispatchers.erase(self);
}

void WebEventDispatch::addEventModule(EventModule *eventModule, bool deleted)
{
    // The page can call this slot too, with null or with any object of its channel.
    if (!qobject_cast<EventModule *>(static_cast<QObject *>(eventModule)))
        return;
    EventData &entry = modules[eventModule->getName()];
    const EventData previous = std::exchange(entry, EventData{eventModule, deleted});
    eventModule->dispatch = this;
    if (previous.module && previous.deleted && previous.module != eventModule)
        delete previous.module;
}

QString WebEventDispatch::msgToQt(const QString &msg)
{
    using namespace korvel::replyError;
    if (!pageTrusted)
        return korvel::errorReply(untrustedPage);
    try {
        const QByteArray utf8 = korvel::requestBytes(msg);
        json request;
        switch (korvel::parseRequest(utf8, request)) {
        case korvel::ParsedRequest::TooDeep:
            return korvel::errorReply(tooDeep);
        case korvel::ParsedRequest::NotJson:
            return korvel::errorReply(notJson);
        case korvel::ParsedRequest::Parsed:
            break;
        }
        if (request.is_null())
            request = json::object();
        if (!request.is_object())
            return korvel::errorReply(notObject);
        const json cancelled = korvel::cancelledId(request);
        if (!cancelled.is_null())
            return korvel::cancelPending(this, cancelled) ? korvel::toText(json::object())
                                                          : korvel::errorReply(notPending);
        const json &moduleName = request["module"];
        if (!moduleName.is_string())
            return korvel::errorReply(needModuleName);
        const std::string &name = moduleName.get_ref<const std::string &>();
        const auto found = modules.find(name);
        if (found == modules.end() || !found->second.module)
            return korvel::errorReply(noModuleHandler);
        json id = korvel::requestId(request);
        if (!id.is_null() && korvel::isPending(this, id))
            return korvel::errorReply(idAlreadyPending);
        const bool betweenDocuments = korvel::holdsLaterMessages(this);
        korvel::Deferral deferral(this, name, request, std::move(id));
        korvel::tellWatchers(this, name, request);
        // From here on the module may delete this dispatcher: touch no member.
        const QPointer<WebEventDispatch> self(this);
        json reply;
        try {
            reply = handleRequest(*found->second.module, request, deferral);
        } catch (...) {
            return korvel::errorReply(handlerFailed);
        }
        if (reply.is_null())
            return deferral.accept();
        if (betweenDocuments && self && deferral.hasId())
            return answerLater(deferral, std::move(reply));
        try {
            return korvel::toText(reply);
        } catch (const json::type_error &) {
            return korvel::errorReply(replyNotUtf8);
        }
    } catch (...) {
        return korvel::errorReply(internalFailure);
    }
}

void WebEventDispatch::brostcastToWeb(const QString &json)
{
    // A receiver may destroy dispatchers, or make new ones, while the signal is delivered.
    std::vector<QPointer<WebEventDispatch>> receivers(dispatchers.begin(), dispatchers.end());
    for (const auto &dispatcher : receivers) {
        if (dispatcher)
            dispatcher->sendToPage(json);
    }
}

void WebEventDispatch::sendToPage(const QString &json)
{
    if (pageTrusted)
        emit signalToWeb(json);
}
