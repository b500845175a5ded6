/*
 * Carries a Secret Service secret over D-Bus as a structure of an object path, two byte arrays and
 * a string. Its two stream operators let a fake service send and receive it, and the metatype
 * declaration lets it be registered with qDBusRegisterMetaType.
 */
#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QMetaType>
#include <QString>

// A Secret Service secret as it travels over D-Bus, (oayays).
struct WireSecret {
    QDBusObjectPath session;
    QByteArray parameters;
    QByteArray value;
    QString contentType;
};

inline QDBusArgument &operator<<(QDBusArgument &argument, const WireSecret &secret)
{
    argument.beginStructure();
    argument << secret.session << secret.parameters << secret.value << secret.contentType;
    argument.endStructure();
    return argument;
}

// Reads the fields in the order operator<< wrote them; any other order would not match the
// (oayays) signature and would misread the structure.
inline const QDBusArgument &operator>>(const QDBusArgument &argument, WireSecret &secret)
{
    argument.beginStructure();
    argument >> secret.session >> secret.parameters >> secret.value >> secret.contentType;
    argument.endStructure();
    return argument;
}

Q_DECLARE_METATYPE(WireSecret)
