/*
 * Serves a block of shared bytes as a random-access, read-only device, copying from the current
 * position straight into the reader's memory.
 */
#include "bytesdevice.h"

#include <algorithm>
#include <cstring>

namespace korvel::transport {

BytesDevice::BytesDevice(Bytes bytes)
    : bytes(std::move(bytes))
{
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 BytesDevice::size() const
{
    return static_cast<qint64>(bytes.size);
}

qint64 BytesDevice::readData(char *data, qint64 maxSize)
{
    const qint64 from = pos();
    // With 10 bytes, position 8 and maxSize 4, this gives 2.
    const qint64 count = std::min(maxSize, size() - from);
    if (count <= 0)
        return 0;
    std::memcpy(data, bytes.data + from, static_cast<std::size_t>(count));
    return count;
}

qint64 BytesDevice::writeData(const char *, qint64)
{
    return -1;
}

} // namespace korvel::transport
