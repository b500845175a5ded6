#pragma once

#include "platform/ChangeBatch.h"
#include "platform/LoginItem.h"

#include <QObject>
#include <QString>

#include <optional>

namespace veltrano {

// The open-at-login switch: registers the application as a login item or removes it, and
// publishes the item's status and the last failure to change it. Main thread only.
class LoginStartup final : public QObject {
    Q_OBJECT

public:
    // `item` must outlive this object. Reads the current status; no error.
    explicit LoginStartup(LoginItem &item, QObject *parent = nullptr);

    LoginItem::Status status() const { return m_status; }
    // Waiting for the user's approval already counts as switched on.
    bool isEnabled() const
    {
        return m_status == LoginItem::Status::enabled || m_status == LoginItem::Status::requiresApproval;
    }
    bool requiresApproval() const { return m_status == LoginItem::Status::requiresApproval; }
    // The last failure to change the registration: "无法更改登录启动设置。", a line feed, the reason.
    const std::optional<QString> &error() const { return m_error; }

    // Reads the status again; never fails and never clears `error`.
    void refresh();
    // The switch's action.
    void setEnabled(bool enabled);
    // Shows where the login items are kept.
    void openSettings();

Q_SIGNALS:
    void changed();

private:
    ChangeBatch m_changes;
    LoginItem &m_item;
    LoginItem::Status m_status;
    std::optional<QString> m_error;
};

} // namespace veltrano
