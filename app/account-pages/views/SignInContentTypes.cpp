/*
 * Maps each kind of sign-in field to Qt input method hints and applies them to line edits, so
 * on-screen keyboards, prediction and capitalisation suit what the field holds.
 */
#include "SignInContentTypes.h"

#include <QLineEdit>

namespace veltrano::signin {

Qt::InputMethodHints contactInputHints(MacContact contact)
{
    switch (contact) {
    case MacContact::email:
        return Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase | Qt::ImhNoPredictiveText;
    case MacContact::phone: return Qt::ImhDialableCharactersOnly | Qt::ImhNoPredictiveText;
    }
    // Reached only for a contact value outside the enum, which gets no hints.
    return Qt::ImhNone;
}

Qt::InputMethodHints passwordInputHints(bool isNew)
{
    // No input method tells a new password from an existing one: both are secrets.
    Q_UNUSED(isNew);
    return Qt::ImhSensitiveData | Qt::ImhHiddenText | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase;
}

Qt::InputMethodHints oneTimeCodeInputHints()
{
    return Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase;
}

void applyContactContentType(QLineEdit *field, MacContact contact)
{
    field->setInputMethodHints(contactInputHints(contact));
}

void applyPasswordContentType(QLineEdit *field, bool isNew)
{
    field->setInputMethodHints(passwordInputHints(isNew));
}

} // namespace veltrano::signin
