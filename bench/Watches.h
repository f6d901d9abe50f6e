#pragma once

// What the benchmarks watch while a transfer runs: how far a process's resident memory rose, and
// how late a timer on the GUI thread fired.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <thread>

// VmRSS of the process \a pid (0 for this one) in bytes, from /proc/<pid>/status; 0 when gone.
long residentBytes(long pid = 0);

// The highest resident memory of a process since the last reset, sampled on a thread of its own
// every \a interval, so that a busy GUI thread misses no peak.
class ResidentWatch
{
public:
    explicit ResidentWatch(std::chrono::milliseconds interval);
    ~ResidentWatch();

    // Watches \a pid (0 for this process) from now on; returns its resident bytes now.
    long reset(long pid = 0);
    long highest() const { return peak; }

private:
    std::atomic<bool> running{true};
    std::atomic<long> watched{0};
    std::atomic<long> peak{0};
    std::thread sampler;
};

// The longest that a 10 ms timer on the GUI thread waited beyond its interval since the last reset.
class TimerWatch : public QObject
{
public:
    TimerWatch();

    void reset();
    double worstMs() const { return double(worst) * 1e-6; }

private:
    QTimer timer;
    QElapsedTimer clock;
    qint64 last = 0;
    qint64 worst = 0;
};
