#pragma once

#include <QByteArray>
#include <QVariant>

namespace veltrano {

// Reads an XML property list: dict (QVariantMap), array (QVariantList), string (QString),
// integer (qint64), real (double), true/false (bool), data (QByteArray), date (QDateTime).
// Throws SystemError (decoding) for anything malformed.
QVariant readPropertyList(const QByteArray &xml);

} // namespace veltrano
