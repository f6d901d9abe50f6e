#pragma once

#include "korvel_export.h"

#include <QIODevice>
#include <QString>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>

namespace korvel::transport {
class PageStream;
}

/// A stream of bytes between a page and the host, of any length, at constant memory.
///
/// Page → host: a ReadableStream anywhere in a request's data reaches the module as a
/// ByteStream, a sequential, read-only QIODevice that the module takes out of the request while
/// onMessage runs (a stream that no module took by then is cancelled). Bytes arrive as the host
/// reads them: the page's stream is read no further ahead than a window of 8 MiB.
///
/// Host → page: toPage() makes a value that a module puts anywhere in a reply, later answer,
/// progress notice or push; the page gets a ReadableStream<Uint8Array> there, and the host's
/// device is read only as the page reads.
///
/// Streams are bound to their view and document as the tickets of binary values are: a new
/// document, a reload, a crashed renderer or the view's deletion ends every stream of the view.
/// GUI thread only.
class KORVEL_EXPORT ByteStream : public QIODevice
{
    Q_OBJECT

public:
    /// Takes the page's stream at \a pointer (a JSON Pointer into the request envelope, such as
    /// "/data/body") out of \a request, leaving null there; the caller owns the stream, a child of
    /// \a parent. Returns null when no page stream is there, or it was already taken.
    static ByteStream *take(nlohmann::json &request, const std::string &pointer,
                            QObject *parent = nullptr);

    /// A value that stands for the bytes of \a source in a message to the page, where the page
    /// gets a ReadableStream of them; \a size is the size that the page is told, -1 for none.
    /// The library owns \a source from now on, reads it only as the page reads, and closes and
    /// deletes it once the stream ends, fails or is cancelled. A source of a known size that
    /// gives more or fewer bytes fails the page's stream, as does a read error (with its
    /// errorString) or a source that is closed or deleted before its end. A value that no
    /// message carries to a page within 60 s is deleted with its source; one in a broadcast is
    /// dropped (no two pages could share one device).
    static nlohmann::json toPage(QIODevice *source, qint64 size = -1);

    ~ByteStream() override;

    /// The size that the page declared for its stream (a File's size, through
    /// Korvel.streamOf), or -1.
    qint64 expectedSize() const;

    bool isSequential() const override;
    qint64 bytesAvailable() const override;
    bool atEnd() const override;
    /// Closing before the end cancels the page's stream: the page's reader is cancelled.
    void close() override;

signals:
    /// The stream failed: the page's stream errored or was cancelled, the request was aborted, a
    /// new document came, the renderer or the view went, or the page broke the window.
    /// errorString() says why too; the stream has ended.
    void aborted(const QString &reason);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    friend class korvel::transport::PageStream;
    explicit ByteStream(std::unique_ptr<korvel::transport::PageStream> state);

    std::unique_ptr<korvel::transport::PageStream> state;
};
