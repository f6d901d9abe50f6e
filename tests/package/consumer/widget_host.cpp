// A widget application that shows a page in a frameless WebEngineView, built against the
// installed package alone. "--check-client" only checks that the library's page-side client
// is reachable as a resource, which needs no display.

#include <DesktopModule.h>
#include <DialogModule.h>
#include <EventModule.h>
#include <WebEngineView.h>
#include <WebEventDispatch.h>

#include <QApplication>
#include <QFile>
#include <QMainWindow>

#include <cstdio>

static bool clientIsReachable()
{
    QFile client(QStringLiteral(":/korvel/korvel.js"));
    return client.open(QIODevice::ReadOnly) && client.readAll().contains("global.Korvel");
}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (QApplication::arguments().contains(QStringLiteral("--check-client"))) {
        const bool reachable = clientIsReachable();
        std::printf("qrc:///korvel/korvel.js %s\n", reachable ? "reachable" : "missing");
        return reachable ? 0 : 1;
    }

    QMainWindow window;
    auto *view = new WebEngineView(QUrl(QStringLiteral("qrc:/host/page.html")), true, &window);
    WebEventDispatch *dispatch = view->getWebEventDispatch();
    dispatch->addEventModule(new EventModule("host"));
    dispatch->addEventModule(new DialogModule(view));
    dispatch->addEventModule(new DesktopModule);
    window.resize(640, 400);
    window.show();
    return QApplication::exec();
}
