#pragma once

#include <functional>

class QObject;

// Marks where data passes to another thread through Qt: a queued call or a thread-pool task.
// Qt's own locks are futexes on Linux, which ThreadSanitizer cannot see unless Qt itself was
// built with it (Debian's is not); without these marks every such hand-over reads as a race.
// Outside a ThreadSanitizer build they are empty.

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define KORVEL_THREAD_SANITIZER
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define KORVEL_THREAD_SANITIZER
#endif

#ifdef KORVEL_THREAD_SANITIZER
extern "C" void __tsan_acquire(void *addr);
extern "C" void __tsan_release(void *addr);
#endif

namespace korvel {

#ifdef KORVEL_THREAD_SANITIZER
// the one address that every hand-over synchronizes on
inline char handOverMark;
#endif

// Called on the sending thread just before the queued call or task is handed to Qt.
inline void handOver()
{
#ifdef KORVEL_THREAD_SANITIZER
    __tsan_release(&handOverMark);
#endif
}

// Called first thing in the queued call or task, on the receiving thread.
inline void takeOver()
{
#ifdef KORVEL_THREAD_SANITIZER
    __tsan_acquire(&handOverMark);
#endif
}

// Runs \a call on the thread of \a receiver, a courier(), after the calls posted to it before.
// The call is made whole before the hand-over, so that no write to it comes after the mark.
void postCall(QObject *receiver, std::function<void()> call);

// The GUI thread's object for calls posted by handles and tasks, made on first use.
QObject *courier();

// A new object for calls posted to another thread: move it to that thread before posting.
QObject *makeCourier();

} // namespace korvel
