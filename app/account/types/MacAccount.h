#pragma once

#include <QJsonObject>
#include <QString>

#include <optional>

namespace veltrano {

// The signed-in account as the account service reports it.
struct MacAccount {
    QString id;
    std::optional<QString> email;
    std::optional<QString> phone;
    bool hasPassword = false;

    bool operator==(const MacAccount &) const = default;

    // The e-mail address, else the phone number, else a generic name; presence counts, not emptiness.
    QString displayName() const;

    // Throws SystemError (decoding) when "id" or "hasPassword" is missing or a type is wrong.
    static MacAccount decode(const QJsonObject &object);
    // Absent contacts are left out.
    QJsonObject encode() const;
};

} // namespace veltrano
