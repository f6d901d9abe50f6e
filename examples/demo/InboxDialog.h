#pragma once

#include <QDialog>

class HostInfo;
class WebEngineView;

// A second window with a page of its own, framed as usual; it lists the notes that any window
// broadcasts, and its rule lets it reach nothing but its own module and those broadcasts.
class InboxDialog : public QDialog
{
    Q_OBJECT

public:
    // Attaches \a hostInfo to the inbox's module, which then holds one reference to it.
    InboxDialog(HostInfo *hostInfo, QWidget *parent);

    WebEngineView *view() const { return pageView; }

private:
    WebEngineView *pageView;
};
