#include "trace.h"

#include "Trace.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>

#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace korvel::trace {

bool active = false;

namespace {

// the trace's file, -1 while none is open
int file = -1;
// the process id, the same in every event
long processId = 0;

// Longest name written: beyond it a page's event name would only be noise in the viewer.
constexpr std::size_t maxNameBytes = 160;

long threadId()
{
    // the kernel's id of the thread, which a viewer matches with the system's own tools
    thread_local const long id = static_cast<long>(::syscall(SYS_gettid));
    return id;
}

// Writes all of \a text, unbuffered: an event is on disk when the hook returns, even if the
// process dies right after.
void writeAll(const std::string &text)
{
    const char *data = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        const ssize_t written = ::write(file, data, left);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        data += written;
        left -= static_cast<std::size_t>(written);
    }
}

// \a text with its end cut at \a bytes, on a character's first byte.
std::string_view cut(std::string_view text, std::size_t bytes)
{
    if (text.size() <= bytes)
        return text;
    while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0) == 0x80)
        --bytes;
    return text.substr(0, bytes);
}

void appendString(std::string &json, std::string_view text)
{
    json += '"';
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            json += '\\';
            json += c;
        } else if (byte < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            json += escaped;
        } else {
            json += c;
        }
    }
    json += '"';
}

// Microseconds, as the format counts, to the nanosecond.
void appendMicros(std::string &json, std::int64_t nanoseconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%" PRId64 ".%03d", nanoseconds / 1000,
                  static_cast<int>(nanoseconds % 1000));
    json += text;
}

// The members that every event has, up to its own.
std::string head(char phase, Label label, std::int64_t at)
{
    std::string json = "{\"name\":";
    appendString(json, cut(label.name, maxNameBytes));
    json += ",\"cat\":\"";
    json += label.category;
    json += "\",\"ph\":\"";
    json += phase;
    json += "\",\"ts\":";
    appendMicros(json, at);
    json += ",\"pid\":" + std::to_string(processId) + ",\"tid\":" + std::to_string(threadId());
    return json;
}

void finish(std::string &json, const Args &args)
{
    json += ",\"args\":{" + args.members() + "}},\n";
    writeAll(json);
}

std::string processName()
{
    const QCoreApplication *application = QCoreApplication::instance();
    return application ? application->applicationName().toStdString() : std::string("Korvel");
}

void stopAtExit()
{
    stop();
}

// Starts the trace that KORVEL_TRACE names as the library loads, so that a host traces
// without a line of code; the trace ends as the process exits.
bool startFromEnvironment()
{
    std::atexit(stopAtExit);
    const QString path = QFile::decodeName(qgetenv("KORVEL_TRACE"));
    return !path.isEmpty() && start(path);
}

const bool startedFromEnvironment = startFromEnvironment();

} // namespace

bool start(const QString &path)
{
    stop();
    const QByteArray name = QFile::encodeName(path);
    file = ::open(name.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0)
        return false;
    processId = static_cast<long>(::getpid());
    active = true;
    writeAll("[\n");
    return true;
}

void stop()
{
    if (file < 0)
        return;
    active = false;
    // Every event ends with a comma: the process's name is the last element, so that the file
    // is strict JSON. A file without it (the process died) loads in the viewers all the same.
    std::string last =
        "{\"name\":\"process_name\",\"ph\":\"M\",\"pid\":" + std::to_string(processId) +
        ",\"args\":{\"name\":";
    appendString(last, cut(processName(), maxNameBytes));
    writeAll(last + "}}]\n");
    ::close(file);
    file = -1;
}

std::int64_t now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void Args::key(const char *key)
{
    if (!json.empty())
        json += ',';
    json += '"';
    json += key;
    json += "\":";
}

Args &Args::number(const char *key, std::uint64_t value)
{
    this->key(key);
    json += std::to_string(value);
    return *this;
}

Args &Args::text(const char *key, std::string_view value)
{
    this->key(key);
    appendString(json, cut(value, maxNameBytes));
    return *this;
}

Args &Args::flag(const char *key, bool value)
{
    this->key(key);
    json += value ? "true" : "false";
    return *this;
}

void complete(Label label, std::int64_t start, const Args &args)
{
    complete(label, start, now() - start, args);
}

void complete(Label label, std::int64_t start, std::int64_t duration, const Args &args)
{
    std::string json = head('X', label, start);
    json += ",\"dur\":";
    appendMicros(json, std::max<std::int64_t>(duration, 0));
    finish(json, args);
}

void instant(Label label, const Args &args)
{
    std::string json = head('i', label, now());
    json += ",\"s\":\"t\"";
    finish(json, args);
}

void async(Async part, Label label, std::uint64_t id, std::int64_t at, const Args &args)
{
    std::string json = head(static_cast<char>(part), label, at);
    json += ",\"id\":\"" + std::to_string(id) + '"';
    finish(json, args);
}

std::string eventName(std::string_view module, std::string_view event)
{
    std::string name(cut(module, maxNameBytes));
    name += '.';
    name += cut(event, maxNameBytes);
    return name;
}

void transfer(const char *name, Direction direction, std::size_t bytes, std::int64_t start,
              bool failed)
{
    const char *towards = direction == Direction::PageToHost ? "page-to-host" : "host-to-page";
    complete({"bytes", name}, start,
             Args().text("direction", towards).number("bytes", bytes).flag("failed", failed));
}

} // namespace korvel::trace

bool Trace::start(const QString &path)
{
    return korvel::trace::start(path);
}

void Trace::stop()
{
    korvel::trace::stop();
}

bool Trace::isActive()
{
    return korvel::trace::on();
}
