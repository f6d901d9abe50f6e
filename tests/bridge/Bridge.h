#pragma once

// A dispatcher with two modules, "m" and one with a name outside ASCII, that both run one
// handler and log every call that the routing makes on them.

#include "modules/ScriptedModule.h"

#include <WebEventDispatch.h>

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <initializer_list>

// The compact UTF-8 text of a JSON value, as the tests write expected values.
inline QString compact(const nlohmann::json &value)
{
    return QString::fromStdString(value.dump(-1, ' ', false));
}

struct Bridge
{
    explicit Bridge(MessageHandler handler)
    {
        for (ScriptedModule *target : {&module, &unicodeModule}) {
            target->onMessageHandler = [this, handler](const std::string &event,
                                                       nlohmann::json &request) {
                calls << QStringLiteral("onMessage ") + QString::fromStdString(event) +
                             QStringLiteral("|") + compact(request);
                return handler(event, request);
            };
            target->contextMenuHandler = [this](const nlohmann::json &data, QMenu *) {
                calls << QStringLiteral("contextMenu ") + compact(data);
            };
            dispatch.addEventModule(target, false);
        }
    }

    QString reply(const QString &request) { return dispatch.msgToQt(request); }

    ScriptedModule module{"m"};
    ScriptedModule unicodeModule{"ünï模块"};
    // declared last, so destroyed before the modules that it names
    WebEventDispatch dispatch;
    // one entry per call of onMessage or contextMenu, with what the module received
    QStringList calls;
};
