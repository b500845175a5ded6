/*
 * Drives the open-at-login switch over a LoginItem. Status and error are published through a
 * ChangeBatch, and each call groups its published values within one change scope.
 */
#include "LoginStartup.h"

#include "platform/Errors.h"

namespace veltrano {

namespace {

std::optional<QString> failure(const QString &description)
{
    return QStringLiteral("无法更改登录启动设置。\n") + description;
}

} // namespace

LoginStartup::LoginStartup(LoginItem &item, QObject *parent)
    : QObject(parent), m_changes([this] { Q_EMIT changed(); }), m_item(item), m_status(item.status())
{
}

void LoginStartup::refresh()
{
    const auto scope = m_changes.scope();
    m_changes.publish(m_status, m_item.status());
}

void LoginStartup::setEnabled(bool enabled)
{
    // The previous error is cleared and the status re-read first, so the comparison below uses the
    // item's current state; asking for the state it already has changes nothing more.
    const auto scope = m_changes.scope();
    m_changes.publish(m_error, std::optional<QString>());
    m_changes.publish(m_status, m_item.status());
    if (enabled == isEnabled())
        return;
    // A failure keeps its description as the error, behind the fixed prefix line; either way the
    // status is published again after the attempt.
    try {
        if (enabled)
            m_item.registerItem();
        else
            m_item.unregisterItem();
    } catch (const SystemError &error) {
        m_changes.publish(m_error, failure(error.description()));
    } catch (const std::exception &error) {
        m_changes.publish(m_error, failure(QString::fromUtf8(error.what())));
    }
    m_changes.publish(m_status, m_item.status());
}

void LoginStartup::openSettings()
{
    m_item.openSettings();
}

} // namespace veltrano
