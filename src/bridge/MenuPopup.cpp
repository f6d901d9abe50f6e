#include "MenuPopup.h"

#include <QCursor>
#include <QMenu>
#include <QPointer>
#include <QThread>
#include <QTimer>

namespace korvel {

namespace {

// how often a closed menu looks again whether the event loop that an action runs has ended
constexpr int nestedLoopPollMs = 20;

// Answers the request of one open menu. QMenu hides itself, and then triggers the chosen action
// within the same input event (even QMenu::triggered comes before the action's own slots), so
// the answer waits until control is back in the event loop that the menu was closed from.
class MenuWatch : public QObject
{
public:
    MenuWatch(QMenu *menu, PendingReply reply)
        : QObject(menu)
        , reply(std::move(reply))
    {
        connect(menu, &QMenu::aboutToHide, this, [this] {
            closedAtLoopLevel = QThread::currentThread()->loopLevel();
            QMetaObject::invokeMethod(this, &MenuWatch::finishOnceBack, Qt::QueuedConnection);
        });
    }

    // The menu deletes its watch: a module or a choice that deletes the menu answers too.
    ~MenuWatch() override { reply.resolve(); }

private:
    void finishOnceBack()
    {
        // inside an event loop that the chosen action runs: that action has not returned yet
        if (QThread::currentThread()->loopLevel() > closedAtLoopLevel) {
            QTimer::singleShot(nestedLoopPollMs, this, &MenuWatch::finishOnceBack);
            return;
        }
        reply.resolve();
        parent()->deleteLater();
    }

    const PendingReply reply;
    int closedAtLoopLevel = 0;
};

} // namespace

void popUpMenu(QMenu *menu, const PendingReply &reply)
{
    new MenuWatch(menu, reply);
    const QPointer<QMenu> open(menu);
    reply.onCancel([open] {
        if (open)
            open->close();
    });
    menu->popup(QCursor::pos());
}

} // namespace korvel
