#include "BytesModule.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

using nlohmann::json;

namespace {

constexpr int pictureWidth = 480;
constexpr int pictureHeight = 270;
// the digest reads its file in steps of this size, reporting progress after each
constexpr std::size_t digestStep = 4 << 20;

// A landscape of sine hills under a sky, different for each \a seed.
QImage paintPicture(int seed)
{
    QImage image(pictureWidth, pictureHeight, QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, pictureHeight);
    sky.setColorAt(0, QColor::fromHsv((200 + seed * 37) % 360, 120, 90));
    sky.setColorAt(1, QColor::fromHsv((260 + seed * 37) % 360, 90, 200));
    painter.fillRect(image.rect(), sky);
    for (int layer = 0; layer < 4; ++layer) {
        QPainterPath hills(QPointF(0, pictureHeight));
        for (int x = 0; x <= pictureWidth; x += 4) {
            const double y = pictureHeight * (0.45 + 0.12 * layer) +
                             22 * std::sin((x + seed * 53 + layer * 90) / (40.0 + layer * 18));
            hills.lineTo(x, y);
        }
        hills.lineTo(pictureWidth, pictureHeight);
        painter.fillPath(
            hills, QColor::fromHsv((150 + seed * 23 + layer * 12) % 360, 110, 140 - layer * 25));
    }
    painter.setPen(QColor(255, 255, 255, 220));
    painter.drawText(QRect(0, 0, pictureWidth - 14, 26), Qt::AlignRight | Qt::AlignVCenter,
                     QStringLiteral("painted by Qt %1 at %2")
                         .arg(QString::fromLatin1(qVersion()),
                              QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))));
    return image;
}

// The pixels of \a image as the page's ImageData holds them, red, green, blue and alpha bytes
// row after row, as a binary value: far over the 64 KiB that travel inside a text, so they take
// the byte path.
json pixelsOf(const QImage &image)
{
    const QImage rgba = image.convertToFormat(QImage::Format_RGBA8888);
    std::vector<std::uint8_t> pixels;
    pixels.reserve(std::size_t(rgba.width()) * std::size_t(rgba.height()) * 4);
    for (int y = 0; y < rgba.height(); ++y) {
        const uchar *row = rgba.constScanLine(y);
        pixels.insert(pixels.end(), row, row + rgba.width() * 4);
    }
    return json::binary(std::move(pixels));
}

} // namespace

BytesModule::BytesModule()
    : EventModule("bytes")
{}

bool BytesModule::onMessage(const std::string &event, json &request)
{
    if (event == "picture")
        picture(request);
    else if (event == "digest")
        digest(request);
    else
        return false;
    return true;
}

void BytesModule::picture(json &request)
{
    request["response"] = {{"pixels", pixelsOf(paintPicture(++pictures))},
                           {"width", pictureWidth},
                           {"height", pictureHeight}};
}

void BytesModule::digest(json &request)
{
    json &data = request["data"];
    if (!data.is_object() || !data["file"].is_binary()) {
        request["error"] = "send the file as a binary value in \"file\"";
        return;
    }
    // Moved, not copied, into the task: a dropped file may be large.
    json::binary_t file = std::move(data["file"].get_binary());
    const std::string name = data.value("name", std::string());
    deferReply(request).runInThreadPool([file = std::move(file),
                                         name](const PendingReply &reply) -> json {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        for (std::size_t done = 0; done < file.size();) {
            if (reply.isCancelled())
                return nullptr;
            const std::size_t step = std::min(digestStep, file.size() - done);
            hash.addData(QByteArray::fromRawData(reinterpret_cast<const char *>(file.data() + done),
                                                 int(step)));
            done += step;
            reply.progress(int(100 * done / file.size()));
        }
        return {
            {"name", name}, {"size", file.size()}, {"sha256", hash.result().toHex().toStdString()}};
    });
}
