#pragma once

// The module "echo", which answers every request with its data: a second module or view that
// shows it is still served.

#include <EventModule.h>

class EchoModule : public EventModule
{
public:
    EchoModule()
        : EventModule("echo")
    {}

    bool onMessage(const std::string &, nlohmann::json &request) override
    {
        request["response"] = request["data"];
        return true;
    }
};
