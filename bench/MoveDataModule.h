#pragma once

#include <EventModule.h>

// Answers every event with the request's own "data", moved rather than copied, as a module
// that hands a payload back would: "move-later" answers later but at once, "move-worker" from a
// thread of the pool, every other event in the reply.
class MoveDataModule : public EventModule
{
    Q_OBJECT

public:
    MoveDataModule()
        : EventModule("table")
    {}

    bool onMessage(const std::string &event, nlohmann::json &request) override
    {
        if (event == "move-later") {
            nlohmann::json data = std::move(request["data"]);
            deferReply(request).resolve(std::move(data));
        } else if (event == "move-worker") {
            deferReply(request).runInThreadPool(
                [data = std::move(request["data"])](const PendingReply &) { return data; });
        } else {
            request["response"] = std::move(request["data"]);
        }
        return true;
    }
};
