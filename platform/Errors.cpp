/*
 * Builds SystemError values and log labels for failures. posix() appends the strerror text and the
 * number to our own description. failureKind() gives the domain and code, for example "posix 2",
 * and otherwise the exception's type name.
 */
#include "Errors.h"

#include <cstring>
#include <typeinfo>

namespace veltrano {

SystemError::SystemError(QString domain, int code, QString description)
    : m_domain(std::move(domain)), m_code(code), m_description(std::move(description)),
      m_utf8(m_description.toUtf8())
{
}

SystemError SystemError::posix(int errorNumber, const QString &description)
{
    const QString reason = QString::fromLocal8Bit(std::strerror(errorNumber));
    return SystemError(kPosixDomain, errorNumber,
                       QStringLiteral("%1（%2，错误码 %3）").arg(description, reason).arg(errorNumber));
}

SystemError SystemError::decoding(const QString &description)
{
    return SystemError(kDecodingDomain, 0, description);
}

QByteArray failureKind(const std::exception &error)
{
    if (const auto *system = dynamic_cast<const SystemError *>(&error))
        return system->domain().toUtf8() + ' ' + QByteArray::number(system->code());
    return typeid(error).name();
}

} // namespace veltrano
