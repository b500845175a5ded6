#pragma once

#include <QString>

#include <optional>

namespace veltrano {

// The launcher's only text address: the launch URL the main application acts on.
inline const QString kLaunchUrl = QStringLiteral("veltrano://launch");
inline const QString kLauncherBundleName = QStringLiteral("Veltrano 启动器.app");
inline const QString kMainBundleIdentifier = QStringLiteral("com.veltrano.macos");

// The main application that contains the launcher bundle at `launcherBundlePath` (symbolic links
// already resolved): <A>/Contents/Helpers/Veltrano 启动器.app, where A has the extension "app",
// opens as a bundle and is identified as "com.veltrano.macos". Nothing when the launcher is
// anywhere else; every comparison is exact.
std::optional<QString> mainApplicationOf(const QString &launcherBundlePath);

} // namespace veltrano
