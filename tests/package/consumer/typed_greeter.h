#pragma once

// A typed module as a host writes it, from the installed headers alone; the build also writes
// its TypeScript declarations with korvel_typescript().
#include <TypedModule.h>

#include <optional>
#include <string>

struct Greeting
{
    std::string name;
    std::optional<int> times;
};
KORVEL_FIELDS(Greeting, name, times)

struct GreeterApi
{
    static constexpr const char *module = "typed-greeter";
    struct Hello : korvel::Request<Greeting, std::string>
    {
        static constexpr const char *name = "hello";
    };
    using Events = korvel::Events<Hello>;
};

class TypedGreeter : public korvel::TypedModule<GreeterApi>
{
    Q_OBJECT

private:
    std::string handle(GreeterApi::Hello, Greeting greeting) override
    {
        std::string text;
        for (int time = 0; time < greeting.times.value_or(1); ++time)
            text += "Hello, " + greeting.name;
        return text;
    }
};
