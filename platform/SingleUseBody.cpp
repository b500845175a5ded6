/*
 * Serves a fixed byte array as a read-only, unbuffered, random-access device that allows a seek
 * only to its current position, so it can be read once but never rewound.
 */
#include "SingleUseBody.h"

#include <cstring>

namespace veltrano {

SingleUseBody::SingleUseBody(QByteArray data, QObject *parent) : QIODevice(parent), m_data(std::move(data))
{
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

bool SingleUseBody::seek(qint64 position)
{
    // Staying in place is no rewind.
    return position == pos() && QIODevice::seek(position);
}

qint64 SingleUseBody::readData(char *data, qint64 maxSize)
{
    const qint64 count = qMin(maxSize, m_data.size() - pos());
    if (count <= 0)
        return count == 0 ? 0 : -1;
    memcpy(data, m_data.constData() + pos(), size_t(count));
    return count;
}

} // namespace veltrano
