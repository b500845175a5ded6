#pragma once

#include "HostConfiguration.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <sys/types.h>

namespace veltrano {

// The per-user data directory shared with the host service and the Codex login agent.
class AppData {
public:
    explicit AppData(QString directory);

    // <home>/.local/share/Veltrano
    static QString defaultDirectory();
    // VELTRANO_CONFIG_DIR when set (even empty), else the default; read once per process.
    static const QString &liveDirectory();
    static QString resolveLiveDirectory(const std::optional<QString> &override);
    static AppData live() { return AppData(liveDirectory()); }

    const QString &directory() const { return m_directory; }
    QString file(const QString &name) const;
    QString configuration() const { return file(QStringLiteral("config.json")); }
    QString status() const { return file(QStringLiteral("status.json")); }
    QString log() const { return file(QStringLiteral("host.log")); }
    QString codexLoginOwnership() const { return file(QStringLiteral("codex-login-owner.json")); }
    QString codexLoginStatus() const { return file(QStringLiteral("codex-login-status.json")); }

    // Creates the directory (and missing parents) private to the user, and removes the temporary
    // files that killed writers left in it.
    void prepare() const;
    // Replaces `target` atomically with a file that has `permissions` from its first byte.
    static void writePrivate(const QByteArray &bytes, const QString &target, mode_t permissions);
    // What may stand at a path that is removed.
    enum class Item {
        file,   // a file; a directory there is removed only when empty
        folder, // a file or a whole folder
    };
    // Removes what stands at `path`; nothing there is no error.
    static void removeIfPresent(const QString &path, Item item = Item::file);

    // Saves `next` by a per-key merge against what the file holds now, so that changes of other
    // writers since `base` was read, and keys this record does not know, survive. Returns the
    // record as written.
    HostConfiguration writeConfiguration(const HostConfiguration &next,
                                         const std::optional<HostConfiguration> &base) const;

    // The bytes a merge would write, without writing them (also used by benchmarks).
    static QByteArray mergedConfiguration(const HostConfiguration &next,
                                          const std::optional<HostConfiguration> &base,
                                          const std::optional<QByteArray> &current);

private:
    QString m_directory;
};

} // namespace veltrano
