#pragma once

// The native side of the demo's pages: one module per feature, addressed by name.

#include "NotesModule.h"

#include <EventModule.h>
#include <ShareEventModule.h>
#include <WindowModule.h>

#include <QTimer>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class WebEngineView;

// Answers "info" with facts about the host, for every module it is attached to: the main
// window's "system" module and the inbox's own module share one instance.
class HostInfo : public ShareEventModule
{
    Q_OBJECT

public:
    bool onMessage(const std::string &event, nlohmann::json &request) override;
};

// "system": has no handling of its own (its shared HostInfo answers) and pushes "stats" to its
// page every second from a native timer.
class SystemModule : public EventModule
{
    Q_OBJECT

public:
    SystemModule();

private:
    // the share of busy CPU time since the last call, from /proc/stat
    double cpuPercent();
    void pushStats();

    QTimer timer;
    // busy and total jiffies of the last /proc/stat sample
    std::uint64_t lastBusy = 0;
    std::uint64_t lastTotal = 0;
};

// "tasks": "scan" runs a long task on Qt's thread pool, answered later with its result, with
// progress in per cent on the way; the page's cancel button stops it.
class TasksModule : public EventModule
{
    Q_OBJECT

public:
    TasksModule();

    bool onMessage(const std::string &event, nlohmann::json &request) override;
};

// "window": the library's window module for the page's title bar, with one button more, which
// opens the inbox.
class DemoWindowModule : public WindowModule
{
    Q_OBJECT

public:
    DemoWindowModule(WebEngineView *view, std::function<void()> openInbox);

    bool onMessage(const std::string &event, nlohmann::json &request) override;

private:
    std::function<void()> openInbox;
};
