/*
 * Answers the demo pages' requests and pushes system figures to them. Quick requests are answered
 * inside onMessage by filling "response"; the long scan is deferred to a pool thread, which
 * reports progress and returns the result through its PendingReply. A one-second timer drives the
 * pushes, which read /proc afresh each time and compare its CPU counters with those kept from the
 * previous sample. Events that a handler does not take return false or go to the base class.
 */
#include "modules.h"

#include <QDateTime>
#include <QFile>
#include <QSysInfo>
#include <QThread>

#include <algorithm>
#include <sstream>

using nlohmann::json;

namespace {

// a step of the long task: some tens of milliseconds, so that the whole task lasts long enough
// to watch its progress and cancel it
constexpr std::uint64_t workPerStep = 40000000;

std::string clockTime()
{
    return QTime::currentTime().toString(QStringLiteral("HH:mm:ss")).toStdString();
}

QByteArray readProcFile(const char *path)
{
    QFile file(QString::fromLatin1(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.readAll();
}

// The kB value of one line of /proc/meminfo, 0 when it is not there.
std::uint64_t memInfoKiB(const QByteArray &memInfo, const char *key)
{
    // The key includes its colon, and extraction skips the padding and stops before the unit:
    // "MemTotal:   16384 kB" gives 16384.
    const int at = memInfo.indexOf(key);
    if (at < 0)
        return 0;
    std::istringstream line(memInfo.mid(at + static_cast<int>(qstrlen(key))).toStdString());
    std::uint64_t value = 0;
    line >> value;
    return value;
}

double uptimeSeconds()
{
    std::istringstream in(readProcFile("/proc/uptime").toStdString());
    double seconds = 0;
    in >> seconds;
    return seconds;
}

} // namespace

TasksModule::TasksModule()
    : EventModule("tasks")
{}

bool TasksModule::onMessage(const std::string &event, json &request)
{
    if (event != "scan")
        return false;
    // Missing or non-integer data means 50 steps. The lambda below copies the count, since the
    // request lives only for this call.
    const int steps =
        std::clamp(request["data"].is_number_integer() ? request["data"].get<int>() : 50, 1, 1000);
    // On a thread of the pool: the GUI thread, and with it every page, stays free meanwhile.
    deferReply(request).runInThreadPool([steps](const PendingReply &reply) -> json {
        std::uint64_t checksum = 0;
        for (int step = 1; step <= steps; ++step) {
            // Checked once per step, so a cancelled task still finishes the step under way.
            if (reply.isCancelled())
                return nullptr;
            for (std::uint64_t i = 0; i < workPerStep; ++i)
                checksum = checksum * 31 + i;
            // With 3 steps the page sees 33, 66 and 100.
            reply.progress(step * 100 / steps);
        }
        // The checksum travels as text because a JavaScript number cannot hold every 64-bit
        // integer exactly.
        return {{"steps", steps}, {"checksum", std::to_string(checksum)}};
    });
    return true;
}

bool HostInfo::onMessage(const std::string &event, json &request)
{
    if (event != "info")
        return false;
    request["response"] = {
        {"host", QSysInfo::machineHostName().toStdString()},
        {"os", QSysInfo::prettyProductName().toStdString()},
        {"kernel", QSysInfo::kernelVersion().toStdString()},
        {"arch", QSysInfo::currentCpuArchitecture().toStdString()},
        {"cpus", QThread::idealThreadCount()},
        {"qt", qVersion()},
        {"korvel", KORVEL_DEMO_VERSION},
    };
    return true;
}

SystemModule::SystemModule()
    : EventModule("system")
{
    timer.setInterval(1000);
    connect(&timer, &QTimer::timeout, this, &SystemModule::pushStats);
    timer.start();
    cpuPercent(); // the first push then has a sample to compare with
}

double SystemModule::cpuPercent()
{
    // First line of /proc/stat: cpu user nice system idle iowait irq softirq steal ...
    std::istringstream cpu(readProcFile("/proc/stat").toStdString());
    std::string label;
    std::uint64_t total = 0, idle = 0, value = 0;
    cpu >> label;
    // Stops after steal: the guest times that follow are already counted in user and nice.
    for (int field = 0; field < 8 && cpu >> value; ++field) {
        total += value;
        if (field == 3 || field == 4)
            idle += value;
    }
    const std::uint64_t busy = total - idle;
    // From total 1000 and busy 200 to total 1100 and busy 230 gives 30 per cent. Without a growing
    // total the result is 0, which also avoids dividing by zero.
    const double percent =
        total > lastTotal ? 100.0 * double(busy - lastBusy) / double(total - lastTotal) : 0.0;
    lastBusy = busy;
    lastTotal = total;
    return percent;
}

void SystemModule::pushStats()
{
    const double cpu = cpuPercent();
    const QByteArray memInfo = readProcFile("/proc/meminfo");
    const std::uint64_t memTotal = memInfoKiB(memInfo, "MemTotal:");
    const std::uint64_t memAvailable = memInfoKiB(memInfo, "MemAvailable:");
    // The min keeps the unsigned subtraction from wrapping when MemTotal was not found and reads
    // as 0.
    send("stats", {
                      {"time", clockTime()},
                      {"cpu", cpu},
                      {"memoryUsedKiB", memTotal - std::min(memTotal, memAvailable)},
                      {"memoryTotalKiB", memTotal},
                      {"uptime", uptimeSeconds()},
                  });
}

DemoWindowModule::DemoWindowModule(WebEngineView *view, std::function<void()> openInbox)
    : WindowModule(view)
    , openInbox(std::move(openInbox))
{}

bool DemoWindowModule::onMessage(const std::string &event, json &request)
{
    // Taken here before the base class sees it; no response is written.
    if (event == "open-inbox") {
        openInbox();
        return true;
    }
    return WindowModule::onMessage(event, request);
}
