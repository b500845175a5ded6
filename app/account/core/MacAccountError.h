#pragma once

#include "shared/AppError.h"

#include <QString>

#include <optional>

namespace veltrano {

// A reply of the account service outside 200-299 (redirects included). Its message is the fixed
// sentence for its code and status, so that it shows like any other AppError.
class MacAccountError : public AppError {
public:
    MacAccountError(int status, std::optional<QString> code, std::optional<QString> message,
                    std::optional<int> retryAfter);

    int status() const { return m_status; }
    const std::optional<QString> &code() const { return m_code; }
    const std::optional<QString> &serviceMessage() const { return m_serviceMessage; }
    const std::optional<int> &retryAfter() const { return m_retryAfter; }

    static QString description(int status, const std::optional<QString> &code,
                               const std::optional<QString> &message);

private:
    int m_status;
    std::optional<QString> m_code;
    std::optional<QString> m_serviceMessage;
    std::optional<int> m_retryAfter;
};

} // namespace veltrano
