#pragma once

#include <QElapsedTimer>
#include <QEvent>
#include <QObject>
#include <QPoint>
#include <QString>
#include <QTimer>

#include <functional>
#include <vector>

class DemoWindow;
class QWebEnginePage;

// Drives the demo through every feature as a user would (real mouse events on the page,
// clicks, a native menu), step by step, and saves a screenshot. Each step has an action and a
// condition that must hold within its time limit.
class SelfTest : public QObject
{
    Q_OBJECT

public:
    SelfTest(DemoWindow &window, QString screenshotPath);

    void start();

signals:
    // 0 when every step passed, 1 otherwise (the failed step is printed).
    void finished(int exitCode);

private:
    using Page = std::function<QWebEnginePage *()>;
    struct Step
    {
        QString name;
        std::function<void()> action;
        std::function<bool()> done;
    };

    void step(const QString &name, std::function<void()> action, std::function<bool()> done);
    void addPageSteps();
    void addBytesSteps();
    void addMenuSteps();
    void addWindowSteps();
    void poll();
    void finish(bool passed);
    bool saveScreenshot() const;

    // A condition that holds once the script, run in the page again and again, returns true.
    std::function<bool()> pageSays(Page page, const QString &script) const;
    // An action that stores the centre of the element found by the selector, in page pixels.
    std::function<void()> locate(const QString &selector, QPoint *centre);
    void run(Page page, const QString &script) const;

    QWidget *renderChild() const;
    void mouse(QEvent::Type type, const QPoint &at, Qt::MouseButton button,
               Qt::MouseButtons buttons) const;
    void hover(const QPoint &at) const;
    void click(const QPoint &at, Qt::MouseButton button = Qt::LeftButton) const;
    void doubleClick(const QPoint &at) const;
    void drag(const QPoint &from, const QPoint &by) const;

    DemoWindow &window;
    const QString screenshotPath;
    Page mainPage;
    Page inboxPage;
    std::vector<Step> steps;
    std::size_t current = 0;
    QTimer ticker;
    QElapsedTimer stepClock;

    QPoint note, title, maximizeButton, minimizeButton, closeButton;
    QPoint positionBeforeDrag;
    static constexpr QPoint dragDistance{90, 60};
};
