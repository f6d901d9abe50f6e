#pragma once

#include <EventModule.h>

// Answers every event with the request's own "data", moved rather than copied, as a module
// that hands a payload back would.
class MoveDataModule : public EventModule
{
    Q_OBJECT

public:
    MoveDataModule()
        : EventModule("table")
    {}

    bool onMessage(const std::string &, nlohmann::json &request) override
    {
        request["response"] = std::move(request["data"]);
        return true;
    }
};
