#pragma once

#include "bytes.h"

#include <QIODevice>

namespace korvel::transport {

// A read-only device over bytes on offer, which the web engine reads on a thread of its own: the
// bytes are read where they are, never copied into a buffer of the device's.
class BytesDevice : public QIODevice
{
    Q_OBJECT

public:
    // Opens the device over \a bytes.
    explicit BytesDevice(Bytes bytes);

    bool isSequential() const override { return false; }
    qint64 size() const override;

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 maxSize) override;

private:
    const Bytes bytes;
};

} // namespace korvel::transport
