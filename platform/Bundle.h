#pragma once

#include <QString>
#include <QVariant>
#include <QVariantMap>

#include <optional>

namespace veltrano {

// An application bundle directory: <name>.app/Contents/{Info.plist,MacOS,Resources,Helpers}.
class Bundle {
public:
    // Reads Contents/Info.plist; a missing or unreadable one leaves the information empty.
    explicit Bundle(QString path);

    // The bundle that contains the running executable; for an executable outside any bundle, the
    // directory that holds it, with no information.
    static Bundle main();
    // The bundle that contains `executablePath` (Contents/MacOS/<file>), if it lies in one.
    static std::optional<QString> containingBundlePath(const QString &executablePath);

    const QString &path() const { return m_path; }
    QString contentsPath() const;
    QString infoPlistPath() const;
    QString resourcesPath() const;
    QString helpersPath() const;
    QString executableDirectory() const;
    // Contents/MacOS/<CFBundleExecutable>, if the information names one.
    std::optional<QString> executablePath() const;
    // A file among the resources, if it exists: name + "." + extension in `subdirectory`.
    std::optional<QString> resourcePath(const QString &name, const QString &extension,
                                        const QString &subdirectory = {}) const;

    const QVariantMap &info() const { return m_info; }
    QVariant infoValue(const QString &key) const { return m_info.value(key); }
    std::optional<QString> infoString(const QString &key) const;
    std::optional<QString> identifier() const { return infoString(QStringLiteral("CFBundleIdentifier")); }

private:
    QString m_path;
    QVariantMap m_info;
};

} // namespace veltrano
