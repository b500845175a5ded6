/*
 * Gives each connection state the label the views show for it.
 */
#include "Connection.h"

namespace veltrano {

QString title(Connection connection)
{
    switch (connection) {
    case Connection::stopped: return QStringLiteral("已停止");
    case Connection::starting: return QStringLiteral("连接中");
    case Connection::online: return QStringLiteral("已连接");
    case Connection::offline: return QStringLiteral("已离线");
    case Connection::error: return QStringLiteral("连接错误");
    case Connection::stopping: return QStringLiteral("正在停止");
    }
    // Reached only for a value outside the enum; it yields an empty label.
    return {};
}

} // namespace veltrano
