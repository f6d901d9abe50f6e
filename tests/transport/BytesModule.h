#pragma once

// The module "bytes" of the byte transport's tests, and the templates that both sides share: a
// template is JSON in which the string "bytes:<size>:<seed>" stands for a binary value of that
// size (byte i is i * 31 + seed), and a binary value is described as "bytes:<size>:<FNV-1a>".

#include <EventModule.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace bytes {

inline nlohmann::json::binary_t pattern(std::size_t size, unsigned seed)
{
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i * 31 + seed);
    return nlohmann::json::binary_t(std::move(bytes));
}

inline nlohmann::json expand(const nlohmann::json &value)
{
    if (value.is_string()) {
        unsigned long size = 0;
        unsigned seed = 0;
        char end = 0;
        const std::string &text = value.get_ref<const std::string &>();
        if (std::sscanf(text.c_str(), "bytes:%lu:%u%c", &size, &seed, &end) == 2)
            return nlohmann::json::binary(pattern(size, seed));
        return value;
    }
    if (!value.is_structured())
        return value;
    nlohmann::json expanded = value;
    for (auto &member : expanded)
        member = expand(member);
    return expanded;
}

inline std::string describe(const nlohmann::json::binary_t &bytes)
{
    std::uint32_t hash = 0x811c9dc5;
    for (const std::uint8_t byte : bytes)
        hash = (hash ^ byte) * 0x01000193;
    char text[64];
    std::snprintf(text, sizeof text, "bytes:%zu:%x", bytes.size(), hash);
    return text;
}

inline nlohmann::json describe(const nlohmann::json &value)
{
    if (value.is_binary())
        return describe(value.get_binary());
    if (!value.is_structured())
        return value;
    nlohmann::json described = value;
    for (auto &member : described)
        member = describe(member);
    return described;
}

} // namespace bytes

// "describe" answers with the request's data, its binary values described; "expand" answers with
// the data's template expanded, "expand-later" later from a thread of the pool, "expand-progress"
// as a progress notice before an empty answer, "fail-expanded" as the failure; "echo" answers
// with the data as it came; "text" with a string of as many letters as the data says, and
// "text-later" later. Counts the requests that reach it.
class BytesModule : public EventModule
{
public:
    BytesModule()
        : EventModule("bytes")
    {}

    bool onMessage(const std::string &event, nlohmann::json &request) override
    {
        ++requests;
        nlohmann::json &data = request["data"];
        if (event == "describe") {
            request["response"] = bytes::describe(data);
        } else if (event == "echo") {
            request["response"] = std::move(data);
        } else if (event == "expand") {
            request["response"] = bytes::expand(data);
        } else if (event == "expand-later") {
            deferReply(request).runInThreadPool(
                [data](const PendingReply &) { return bytes::expand(data); });
        } else if (event == "expand-progress") {
            const PendingReply reply = deferReply(request);
            reply.progress(bytes::expand(data));
            reply.resolve();
        } else if (event == "fail-expanded") {
            request["error"] = bytes::expand(data);
        } else if (event == "text") {
            request["response"] = std::string(data.get<std::size_t>(), 'x');
        } else if (event == "text-later") {
            deferReply(request).resolve(std::string(data.get<std::size_t>(), 'x'));
        } else {
            return false;
        }
        return true;
    }

    int requests = 0;
};
