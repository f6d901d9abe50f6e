#pragma once

// A module as a host application writes it; it needs no header but the module's own.
#include <EventModule.h>

class Greeter : public EventModule
{
    Q_OBJECT

public:
    Greeter()
        : EventModule("greeter")
    {}

    bool onMessage(const std::string &event, nlohmann::json &request) override
    {
        if (event != "hello")
            return false;
        request["response"] = "Hello, " + request["data"].get<std::string>();
        return true;
    }
};
