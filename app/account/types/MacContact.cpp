/*
 * Maps each contact kind to its service string, its label and its placeholder, and cleans and
 * checks what the user typed. normalized() is meant to run before accepts().
 */
#include "MacContact.h"

#include <QRegularExpression>

namespace veltrano {

QString toString(MacContact contact)
{
    switch (contact) {
    case MacContact::email: return QStringLiteral("email");
    case MacContact::phone: return QStringLiteral("phone");
    }
    return {};
}

std::optional<MacContact> macContactFromString(const QString &text)
{
    // The match is exact and case-sensitive against toString(), so "Email" yields none.
    for (const auto contact : allMacContacts) {
        if (toString(contact) == text)
            return contact;
    }
    return std::nullopt;
}

QString label(MacContact contact)
{
    switch (contact) {
    case MacContact::email: return QStringLiteral("邮箱");
    case MacContact::phone: return QStringLiteral("手机号");
    }
    return {};
}

QString placeholder(MacContact contact)
{
    switch (contact) {
    case MacContact::email: return QStringLiteral("邮箱地址");
    case MacContact::phone: return QStringLiteral("手机号（含区号，如 +86）");
    }
    return {};
}

QString normalized(MacContact contact, const QString &text)
{
    QString result = text.trimmed();
    switch (contact) {
    case MacContact::email: return result.toLower();
    // Spaces, parentheses and hyphens are stripped anywhere in the text: " +86 (138) 0000-1111 "
    // becomes "+8613800001111".
    case MacContact::phone: result.remove(QRegularExpression(QStringLiteral("[ ()\\-]"))); return result;
    }
    return result;
}

bool accepts(MacContact contact, const QString &text)
{
    // Text over 254 characters is refused for both kinds before any pattern runs.
    if (text.size() > 254)
        return false;
    // Anchored at the very ends: a trailing line feed must not slip past "$". \s is Unicode white
    // space; [0-9] means ASCII digits only.
    static const QRegularExpression phone(QStringLiteral("\\A\\+[1-9][0-9]{7,14}\\z"));
    static const QRegularExpression email(
        QStringLiteral("\\A[^\\s@\\x00-\\x1f\\x7f]+@[^\\s@\\x00-\\x1f\\x7f]+\\.[^\\s@\\x00-\\x1f\\x7f]+\\z"),
        QRegularExpression::UseUnicodePropertiesOption);
    // A phone number needs "+", a non-zero digit and 7 to 14 more digits; "+8613800001111" has 13
    // digits and passes.
    switch (contact) {
    case MacContact::email: return email.match(text).hasMatch();
    case MacContact::phone: return phone.match(text).hasMatch();
    }
    return false;
}

} // namespace veltrano
