// Prints "x y width height" of the pixels of one colour on the X server's screen, or nothing
// when there are none: korvel_locate_colour '#334455'. The Wayland test finds its own window
// with it, since a Wayland client is not told where the compositor put it.

#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QScreen>

#include <cstdio>

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    if (argc != 2)
        return 2;
    const QRgb colour = QColor(QString::fromLatin1(argv[1])).rgb();
    const QImage screen = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    QRect found;
    for (int y = 0; y < screen.height(); ++y) {
        for (int x = 0; x < screen.width(); ++x) {
            if (screen.pixel(x, y) == colour)
                found |= QRect(x, y, 1, 1);
        }
    }
    if (found.isValid())
        std::printf("%d %d %d %d\n", found.x(), found.y(), found.width(), found.height());
    return 0;
}
