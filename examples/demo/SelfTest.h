#pragma once

#include <QObject>
#include <QSize>
#include <QString>

#include <functional>

class DemoWindow;

// Drives the demo through every feature as a user would, with the test kit's real mouse and key
// events on the page, clicks and a native menu, checks that every card fits, and saves a
// screenshot. It stops at the first step that fails and says what it saw.
class SelfTest : public QObject
{
    Q_OBJECT

public:
    // With a \a tracePath, the trace that the demo writes there (Trace::start) ends with the
    // steps and is checked.
    SelfTest(DemoWindow &window, QString screenshotPath, QString tracePath);

    // Runs the steps once the event loop runs.
    void start();

signals:
    // 0 when every step passed, 1 otherwise (the failed step is printed).
    void finished(int exitCode);

private:
    bool run();
    bool pageSteps();
    bool bytesSteps();
    bool taskSteps();
    bool inboxSteps();
    bool menuSteps();
    bool windowSteps();
    bool layoutSteps();
    bool closingSteps();
    bool traceSteps();

    // Prints the step's outcome; returns \a passed.
    bool step(const QString &name, bool passed);
    // Waits until \a condition holds; otherwise keeps \a what as the step's failure.
    bool holds(const std::function<bool()> &condition, const QString &what);
    // true when \a missing, what a check of the trace missed, is empty; else it is the failure.
    bool traced(const QString &missing);
    bool windowMovedBy(const QPoint &from, const QPoint &by);
    bool cardsFitAt(const QSize &size);
    bool saveScreenshot() const;

    DemoWindow &window;
    const QString screenshotPath;
    const QString tracePath;
    // why the current step failed, when not through the kit
    QString failure;
    int passedSteps = 0;
};
