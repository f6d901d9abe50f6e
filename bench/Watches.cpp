/*
 * Samples memory on a separate thread and timer lateness on the event loop; only the memory side
 * shares state between threads, through atomics.
 */
#include "Watches.h"

#include <QByteArray>
#include <QFile>

#include <algorithm>

long residentBytes(long pid)
{
    QFile status(pid == 0 ? QStringLiteral("/proc/self/status")
                          : QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
        if (!line.startsWith("VmRSS:"))
            continue;
        // "VmRSS:	  123456 kB"
        return line.mid(6).trimmed().split(' ').value(0).toLong() * 1024;
    }
    return 0;
}

// The thread starts in the initializer list, so sampler must stay declared after the atomics that
// it reads.
ResidentWatch::ResidentWatch(std::chrono::milliseconds interval)
    : sampler([this, interval] {
        while (running) {
            const long now = residentBytes(watched);
            long seen = peak;
            // A failed exchange reloads seen, so the loop ends once now is stored or a higher peak
            // is there.
            while (now > seen && !peak.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(interval);
        }
    })
{}

ResidentWatch::~ResidentWatch()
{
    // Must precede join, which otherwise never returns.
    running = false;
    sampler.join();
}

long ResidentWatch::reset(long pid)
{
    watched = pid;
    const long now = residentBytes(pid);
    peak = now;
    return now;
}

TimerWatch::TimerWatch()
{
    timer.setTimerType(Qt::PreciseTimer);
    timer.setInterval(10);
    connect(&timer, &QTimer::timeout, this, [this] {
        const qint64 now = clock.nsecsElapsed();
        // A tick 25 ms after the last one counts as 15 ms late.
        worst = std::max(worst, now - last - qint64(10'000'000));
        last = now;
    });
    clock.start();
    timer.start();
}

void TimerWatch::reset()
{
    last = clock.nsecsElapsed();
    worst = 0;
}
