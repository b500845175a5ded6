#pragma once

#include <QByteArray>
#include <QString>

#include <exception>

namespace veltrano {

// A failure reported by the platform (file system, decoding, processes, network): where it came
// from, its code there, and a sentence of our own that can be shown to the user.
class SystemError : public std::exception {
public:
    SystemError(QString domain, int code, QString description);

    static SystemError posix(int errorNumber, const QString &description);
    static SystemError decoding(const QString &description);

    const QString &domain() const { return m_domain; }
    int code() const { return m_code; }
    const QString &description() const { return m_description; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_domain;
    int m_code;
    QString m_description;
    QByteArray m_utf8;
};

// Thrown by a wait whose stop was requested; callers end quietly.
class Cancelled : public std::exception {
public:
    const char *what() const noexcept override { return "cancelled"; }
};

// What a maintainer needs to place a failure in a log, without its text (which may quote a server):
// a SystemError's domain and code, else the exception's type.
QByteArray failureKind(const std::exception &error);

inline const QString kPosixDomain = QStringLiteral("posix");
inline const QString kDecodingDomain = QStringLiteral("decoding");

} // namespace veltrano
