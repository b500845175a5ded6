#pragma once

#include <QString>

#include <array>
#include <optional>

namespace veltrano {

// The ways to sign in or bind an address; the string value is the "kind" the service expects.
enum class MacContact { email, phone };

inline constexpr std::array<MacContact, 2> allMacContacts{MacContact::email, MacContact::phone};

QString toString(MacContact contact);
std::optional<MacContact> macContactFromString(const QString &text);
QString label(MacContact contact);
QString placeholder(MacContact contact);

// What the user typed, made comparable: trimmed; an e-mail address in lower case, a phone number
// without spaces, parentheses and hyphens.
QString normalized(MacContact contact, const QString &text);
// Whether already normalized text is a well-formed address of that kind.
bool accepts(MacContact contact, const QString &text);

} // namespace veltrano
