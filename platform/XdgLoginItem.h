#pragma once

#include "LoginItem.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

namespace veltrano {

// The login item as the XDG autostart entry <home>/.config/autostart/<entryName>.desktop, whose
// Exec line runs `executable` with the login switch. It counts as enabled while it exists, is not
// hidden and runs this very executable; an entry left by a copy elsewhere counts as not registered
// and is replaced on registering, never removed on unregistering. Without an executable (not
// running from a bundle) the item is not found.
class XdgLoginItem final : public LoginItem {
public:
    // Opens a folder for the user; QtGui is the caller's (QDesktopServices::openUrl).
    using OpenFolder = std::function<void(const QUrl &folder)>;

    XdgLoginItem(QString home, QString entryName, std::optional<QString> executable, OpenFolder openFolder);

    // The main bundle's executable under QDir::homePath(), the entry named after its identifier.
    static XdgLoginItem forMainBundle(OpenFolder openFolder);

    // The entry's text.
    static QByteArray entryFile(const QString &executable);
    // One argument of an Exec line: quoted as the Desktop Entry format asks, "%" doubled, then
    // escaped as a string value of that format.
    static QByteArray execArgument(const QString &argument);
    // The program an Exec value runs (its first argument, unquoted), if it has one.
    static std::optional<QString> execProgram(const QByteArray &execValue);

    QString folderPath() const;
    QString entryPath() const;

    Status status() const override;
    void registerItem() override;
    void unregisterItem() override;
    void openSettings() override;

private:
    // Whether the entry at entryPath() runs our executable (hidden or not).
    bool entryIsOurs(bool *hidden) const;

    QString m_home;
    QString m_entryName;
    std::optional<QString> m_executable;
    OpenFolder m_openFolder;
};

} // namespace veltrano
