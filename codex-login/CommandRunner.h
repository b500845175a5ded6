#pragma once

#include "shared/AppData.h"

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>

namespace veltrano {

// Runs one child at a time, synchronously: its output goes to a private file in the data
// directory, the child is polled every 50 ms until it exits or its limit passes. Only the
// standard streams reach the child; every other descriptor (the pass's lock above all) is closed.
class CommandRunner {
public:
    using Environment = QHash<QString, QString>;

    static constexpr qsizetype outputLimit = 65536;

    explicit CommandRunner(AppData data) : m_data(std::move(data)) {}

    // The first 65,536 bytes the child printed. `environment` replaces the inherited one when
    // given. Throws "准备 Codex 本机服务超时。" past the limit (after SIGTERM to the child's
    // group), "Codex 登录助手命令未完成。" on a non-zero exit, and file or launch errors.
    QByteArray command(const QString &executable, const QStringList &arguments,
                       const std::optional<Environment> &environment,
                       std::chrono::milliseconds timeout) const;

    struct Output {
        QByteArray bytes;
        bool cut = false; // the child printed more than the limit
    };
    // As command(), with the output read up to `limit` bytes.
    Output command(const QString &executable, const QStringList &arguments,
                   const std::optional<Environment> &environment, std::chrono::milliseconds timeout,
                   qsizetype limit) const;

    // The user session's environment variable (through the user manager); none when unset. The
    // whole listing is read (a cut one fails the call); only the value is cut at 65,536 bytes.
    std::optional<QString> getenv(const QString &name) const;
    void setenv(const QString &name, const QString &value) const;
    void unsetenv(const QString &name) const;

    // This process's environment.
    static Environment processEnvironment();

private:
    AppData m_data;
};

} // namespace veltrano
