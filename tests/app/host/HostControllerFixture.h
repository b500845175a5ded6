/*
 * Supplies the shared ground for host controller tests: a temporary directory that holds user
 * defaults and app data, a controllable clock, and a desktop that records what it was asked to
 * open or copy. ControllerFixture owns all of these and hands them by reference to each
 * HostController it makes, so those controllers must not outlive it. boundConfiguration() returns
 * a configuration already tied to kAccount, for tests that begin signed in.
 */
#pragma once

#include "app/host/DesktopServices.h"
#include "app/host/HostController.h"
#include "platform/UserDefaults.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

#include <QJsonDocument>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>

namespace veltrano::test {

inline const QString kAccount = QStringLiteral("acct-1");

// A configuration bound to kAccount, as an account claim leaves it.
inline HostConfiguration boundConfiguration()
{
    HostConfiguration configuration;
    configuration.relayUrl = HostConfiguration::accountRelayURL();
    configuration.accountRelayUrl = HostConfiguration::accountRelayURL();
    // A canonical UUID, so code that rejects non-UUID host ids accepts it.
    configuration.hostId = QStringLiteral("6f1c2b1e-9d1a-4c55-8d0e-0a4f6e1b2c3d");
    configuration.hostKey = QStringLiteral("host-key");
    configuration.hostToken = QStringLiteral("host-token");
    configuration.accountId = kAccount;
    return configuration;
}

class RecordingDesktop final : public DesktopServices {
public:
    // openFile, openUrl and revealFile all append to the same list, so the list alone cannot tell
    // them apart.
    void openFile(const QString &path) override { opened.append(path); }
    void openUrl(const QUrl &url) override { opened.append(url.toString()); }
    void revealFile(const QString &path) override { opened.append(path); }
    void copyText(const QString &text) override { copied.append(text); }
    QStringList opened;
    QStringList copied;
};

// A data directory, user defaults and a fake clock in a temporary directory.
struct ControllerFixture {
    // Declared first, so it exists before defaults and data, which both take paths inside it in
    // the constructor.
    QTemporaryDir directory;
    FakeClock clock;
    RecordingDesktop desktop;
    std::unique_ptr<UserDefaults> defaults;
    // The constructor's initializer list overrides this default, so data is always built on the
    // temporary data folder.
    AppData data{QString()};

    ControllerFixture()
        : defaults(std::make_unique<UserDefaults>(directory.filePath(QStringLiteral("defaults.json")))),
          data(directory.filePath(QStringLiteral("data")))
    {
        // Runs before any controller is made from this fixture.
        data.prepare();
    }

    void writeConfiguration(const HostConfiguration &configuration)
    {
        // Writes encoded JSON straight to the configuration file without going through a
        // controller, so the next make() loads it.
        writeFile(data.configuration(), QJsonDocument(configuration.encode()).toJson());
    }

    std::unique_ptr<HostController> make(const QString &bundle = bundlePath())
    {
        // Each call builds a new controller over the same data, defaults and clock, so a second
        // controller sees what the first one saved.
        return std::make_unique<HostController>(data, Bundle(bundle), *defaults, clock, &desktop);
    }
};

} // namespace veltrano::test
