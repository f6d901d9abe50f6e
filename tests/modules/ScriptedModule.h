#pragma once

// A module whose handling a test sets per case, and which counts its own destruction.

#include <EventModule.h>
#include <ShareEventModule.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <string>
#include <utility>

class QMenu;

using MessageHandler = std::function<bool(const std::string &event, nlohmann::json &request)>;
using MenuHandler = std::function<void(const nlohmann::json &data, QMenu *menu)>;

// Base is EventModule or ShareEventModule; without a handler the base's own default runs.
template <typename Base> class Scripted : public Base
{
public:
    template <typename... Args>
    explicit Scripted(Args &&...args)
        : Base(std::forward<Args>(args)...)
    {}
    ~Scripted() override
    {
        if (deaths)
            ++*deaths;
    }

    bool onMessage(const std::string &event, nlohmann::json &request) override
    {
        return onMessageHandler ? onMessageHandler(event, request)
                                : Base::onMessage(event, request);
    }
    void contextMenu(const nlohmann::json &data, QMenu *menu) override
    {
        if (contextMenuHandler)
            contextMenuHandler(data, menu);
        else
            Base::contextMenu(data, menu);
    }

    MessageHandler onMessageHandler;
    MenuHandler contextMenuHandler;
    // incremented by the destructor when set
    int *deaths = nullptr;
};

using ScriptedModule = Scripted<EventModule>;
using ScriptedShareModule = Scripted<ShareEventModule>;

// A module that answers every request with its "data", as an echo service would.
inline MessageHandler echoData()
{
    return [](const std::string &, nlohmann::json &request) {
        request["response"] = std::move(request["data"]);
        return true;
    };
}
