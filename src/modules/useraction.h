#pragma once

// Whether the user has just acted on a view, what browsers call transient user activation: a
// page may do what the user did not ask for only within a few seconds of the user's own input.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;

namespace korvel {

// Notes the user's last key press, mouse press or touch on a view or on its render child (its
// focus proxy, which the engine replaces after a renderer restart), as the application delivers
// them, real or sent by a test.
class UserActionWatch : public QObject
{
public:
    // Watches the view that \a view names at the time of each event; null for none.
    UserActionWatch(std::function<QWidget *()> view, QObject *parent);

    // True within five seconds of the user's last input on the view that \a view names now.
    bool justActed() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    const std::function<QWidget *()> view;
    // since the last input on actedOn
    QElapsedTimer sinceAction;
    QPointer<QWidget> actedOn;
};

} // namespace korvel
