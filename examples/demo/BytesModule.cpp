#include "BytesModule.h"

#include <ByteStream.h>
#include <PendingReply.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStorageInfo>

#include <cmath>
#include <memory>

using nlohmann::json;

namespace {

constexpr int pictureWidth = 480;
constexpr int pictureHeight = 270;
// what a save leaves free on the disk at least: a page cannot fill it
constexpr qint64 diskReserve = qint64(256) << 20;
// the longest file name that a save keeps of the page's
constexpr int maxNameLength = 100;
// a save's progress notices come at most this often
constexpr qint64 progressIntervalMs = 100;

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

// Writes one page stream to a file as its bytes come, hashing them on the way, and answers the
// request once the stream ends. A stream that fails or is cancelled leaves no file: QSaveFile
// puts the file in place only once it is whole.
class StreamSaver : public QObject
{
public:
    StreamSaver(ByteStream *stream, std::unique_ptr<QSaveFile> file, PendingReply reply,
                QObject *parent)
        : QObject(parent)
        , stream(stream)
        , file(std::move(file))
        , reply(std::move(reply))
        , room(QStorageInfo(QFileInfo(this->file->fileName()).absolutePath()).bytesAvailable() -
               diskReserve)
    {
        stream->setParent(this);
        connect(stream, &QIODevice::readyRead, this, &StreamSaver::drain);
        connect(stream, &QIODevice::readChannelFinished, this, &StreamSaver::drain);
        connect(stream, &ByteStream::aborted, this,
                [this](const QString &reason) { fail(reason.toStdString()); });
        this->reply.onCancel([saver = QPointer<StreamSaver>(this)] {
            if (saver)
                saver->fail("cancelled");
        });
        sinceNotice.start();
        drain();
    }

private:
    void drain()
    {
        char buffer[1 << 16];
        qint64 length;
        while (!ended && (length = stream->read(buffer, sizeof buffer)) > 0)
            write(buffer, length);
        if (ended)
            return;
        if (stream->atEnd())
            complete();
        else if (sinceNotice.elapsed() >= progressIntervalMs)
            notify();
    }

    void write(const char *data, qint64 length)
    {
        if (written + length > room)
            return fail("not enough room on the disk for more");
        if (file->write(data, length) != length)
            return fail(file->errorString().toStdString());
        hash.addData(QByteArray::fromRawData(data, int(length)));
        written += length;
    }

    void notify()
    {
        reply.progress({{"written", written}});
        sinceNotice.restart();
    }

    void complete()
    {
        if (!file->commit())
            return fail(file->errorString().toStdString());
        notify();
        reply.resolve({{"path", file->fileName().toStdString()},
                       {"size", written},
                       {"sha256", hash.result().toHex().toStdString()}});
        end();
    }

    void fail(const std::string &reason)
    {
        if (ended)
            return;
        file->cancelWriting();
        reply.reject(reason);
        end();
    }

    // The stream goes with the saver: if it has not ended, closing it cancels the page's side.
    void end()
    {
        ended = true;
        deleteLater();
    }

    ByteStream *const stream;
    const std::unique_ptr<QSaveFile> file;
    const PendingReply reply;
    // how many bytes the disk takes before it would be left with less than diskReserve
    const qint64 room;
    QCryptographicHash hash{QCryptographicHash::Sha256};
    QElapsedTimer sinceNotice;
    qint64 written = 0;
    // true once the request is answered or failed
    bool ended = false;
};

} // namespace

BytesModule::BytesModule(QString folder)
    : EventModule("bytes")
    , savedFolder(std::move(folder))
{}

bool BytesModule::onMessage(const std::string &event, json &request)
{
    if (event == "picture")
        picture(request);
    else if (event == "save")
        save(request);
    else if (event == "load")
        load(request);
    else
        return false;
    return true;
}

QString BytesModule::folder() const
{
    return savedFolder;
}

void BytesModule::picture(json &request)
{
    request["response"] = {{"pixels", pixelsOf(paintPicture(++pictures))},
                           {"width", pictureWidth},
                           {"height", pictureHeight}};
}

void BytesModule::save(json &request)
{
    const json &data = request["data"];
    const QString path = pathFor(data.is_object() ? data.value("name", json()) : json());
    std::unique_ptr<ByteStream> stream(ByteStream::take(request, "/data/body"));
    if (!stream) {
        request["error"] = "send the file as a stream in \"body\"";
        return;
    }
    auto file = std::make_unique<QSaveFile>(path);
    if (!QDir().mkpath(savedFolder) || !file->open(QIODevice::WriteOnly)) {
        request["error"] =
            "cannot write " + path.toStdString() + ": " + file->errorString().toStdString();
        return;
    }
    new StreamSaver(stream.release(), std::move(file), deferReply(request), this);
}

void BytesModule::load(json &request)
{
    const json &data = request["data"];
    auto file =
        std::make_unique<QFile>(pathFor(data.is_object() ? data.value("name", json()) : json()));
    if (!file->open(QIODevice::ReadOnly)) {
        request["error"] = "no file of that name was saved";
        return;
    }
    const qint64 size = file->size();
    request["response"] = {{"size", size}, {"body", ByteStream::toPage(file.release(), size)}};
}

QString BytesModule::pathFor(const json &name) const
{
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9._ -]"));
    QString base = name.is_string()
                       ? QFileInfo(QString::fromStdString(name.get<std::string>())).fileName()
                       : QString();
    base = base.replace(unsafe, QStringLiteral("_")).left(maxNameLength);
    if (base.isEmpty() || base.startsWith(QLatin1Char('.')))
        base.prepend(QLatin1String("file"));
    return QDir(savedFolder).filePath(base);
}
