#pragma once

#include <QString>

#include <optional>

namespace veltrano {

// The texts of one confirmation sheet; a symbol selects the emphasised layout.
struct ConfirmationTexts {
    QString title;
    QString message;
    QString action;
    std::optional<QString> symbol;

    bool operator==(const ConfirmationTexts &) const = default;
};

} // namespace veltrano
