#pragma once

// The writer of the bridge's trace: one line of Trace Event Format JSON per event, written
// straight to the file, so that a process that dies leaves every event up to its last. Sizes,
// names and times only: no caller hands it a payload. GUI thread only: the other threads'
// work reaches the GUI thread by queued calls, and is traced there.

#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvel::trace {

// true while a trace is written; every hook looks at it first, so that an untraced process
// pays one load and branch per hook
extern bool active;

inline bool on()
{
    return active;
}

// Starts a trace in \a path, ending the one before; false when the file cannot be written.
bool start(const QString &path);

// Ends the trace: the closing bracket goes to the file.
void stop();

// The trace's clock: nanoseconds of the monotonic clock.
std::int64_t now();

// The arguments of one event, written as they are added.
class Args
{
public:
    Args &number(const char *key, std::uint64_t value);
    Args &text(const char *key, std::string_view value);
    Args &flag(const char *key, bool value);

    const std::string &members() const { return json; }

private:
    void key(const char *key);

    std::string json;
};

// What an event is about: its category and name ("<module>.<event>" for the bridge's).
struct Label
{
    const char *category;
    std::string_view name;
};

// A slice from \a start until now, on the caller's thread.
void complete(Label label, std::int64_t start, const Args &args);

// A slice from \a start to \a start + \a duration.
void complete(Label label, std::int64_t start, std::int64_t duration, const Args &args);

// A moment, on the caller's thread.
void instant(Label label, const Args &args);

// The parts of an asynchronous slice: \a id tells it from every other slice of its category.
enum class Async : char { Begin = 'b', Step = 'n', End = 'e' };
void async(Async part, Label label, std::uint64_t id, std::int64_t at, const Args &args);

// "<module>.<event>", cut to a length that a viewer shows.
std::string eventName(std::string_view module, std::string_view event);

// A transfer of bytes between the page and the host, as the byte transport and streams make
// them: \a name says which ("upload", "fetch", a stream's), \a start when it began.
enum class Direction { PageToHost, HostToPage };
void transfer(const char *name, Direction direction, std::size_t bytes, std::int64_t start,
              bool failed = false);

} // namespace korvel::trace
