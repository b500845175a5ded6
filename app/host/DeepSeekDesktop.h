#pragma once

#include <QString>

#include <optional>

namespace veltrano {

class ApplicationRegistry;
class ProcessInspection;

// The installed DeepSeek Harness desktop application.
class DeepSeekDesktop {
public:
    static inline const QString identifier = QStringLiteral("com.deepseek.dsh");

    // The first qualifying copy among the registry's answer, "/Applications/DeepSeek Harness.app"
    // and "Applications/DeepSeek Harness.app" in the home directory.
    static std::optional<DeepSeekDesktop> locate();
    // The same search with every place given, for tests.
    static std::optional<DeepSeekDesktop> locate(const ApplicationRegistry &registry,
                                                 const QString &systemApplications, const QString &home);

    // The bundle, symbolic links resolved and the path cleaned.
    const QString &url() const { return m_url; }
    // The dsh tool inside the application, when it is executable.
    std::optional<QString> cli() const;

    // An instance of the application is running.
    static bool isRunning();
    static bool isRunning(const ProcessInspection &processes);

    bool operator==(const DeepSeekDesktop &) const = default;

private:
    explicit DeepSeekDesktop(QString url) : m_url(std::move(url)) {}

    QString m_url;
};

} // namespace veltrano
