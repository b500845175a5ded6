#pragma once

#include "app/account/types/MacContact.h"

#include <Qt>

class QLineEdit;

namespace veltrano::signin {

// What a field holds, told to the input method (autofill, on-screen keyboards, prediction).
Qt::InputMethodHints contactInputHints(MacContact contact);
Qt::InputMethodHints passwordInputHints(bool isNew);
Qt::InputMethodHints oneTimeCodeInputHints();

void applyContactContentType(QLineEdit *field, MacContact contact);
void applyPasswordContentType(QLineEdit *field, bool isNew);

} // namespace veltrano::signin
