#pragma once

// The module "echo", which answers every request with its data: a second module or view that
// shows it is still served. It fails the event "fail" with its data as the error, and declines
// the event "decline", as a module declines an event that it does not know.

#include <EventModule.h>

#include <string>
#include <utility>

class EchoModule : public EventModule
{
public:
    explicit EchoModule(std::string name = "echo")
        : EventModule(std::move(name))
    {}

    bool onMessage(const std::string &event, nlohmann::json &request) override
    {
        if (event == "decline")
            return false;
        request[event == "fail" ? "error" : "response"] = request["data"];
        return true;
    }
};
