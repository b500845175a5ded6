#pragma once

#include "AccountHostBinding.h"
#include "MacAccountAPI.h"
#include "MacAccountKeychain.h"
#include "app/account/types/MacAccount.h"
#include "app/account/types/MacAccountDevices.h"
#include "app/account/types/MacAccountResult.h"
#include "app/account/types/MacCodeRequestResult.h"
#include "app/account/types/MacContact.h"
#include "app/account/types/MacPendingDeviceClaim.h"
#include "app/account/types/MacStoredSession.h"
#include "platform/ChangeBatch.h"
#include "platform/Clock.h"
#include "platform/SecretStore.h"
#include "platform/TaskHandle.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>
#include <QUrl>

#include <exception>
#include <functional>
#include <optional>
#include <stop_token>
#include <vector>

namespace veltrano {

// The one account controller: the signed-in session and the pending device claim (both kept in
// the keychain), every account operation against the account service, and the hand-off of the
// account and this Mac's host credentials to the host controller. Main thread only; one changed()
// per operation step. One user-started operation runs at a time (`isWorking`); a device list
// loaded under an older revision, session or token is dropped.
class MacAccountController final : public QObject {
    Q_OBJECT

public:
    using HostNameSource = std::function<std::optional<QString>()>;

    static constexpr Duration kDeviceRefreshInterval = std::chrono::seconds(4);

    // `host`, `store` and `clock` must outlive the controller. Starts loading both keychain items;
    // until they are read the controller is working (the keychain may wait for its unlock prompt).
    MacAccountController(AccountHostBinding &host, SecretStore &store, Clock &clock,
                         QUrl origin = MacAccountAPI::defaultOrigin(),
                         QString keychainService = HostConfiguration::accountKeychainService(),
                         HostNameSource hostName = {}, QObject *parent = nullptr);
    ~MacAccountController() override;

    MacAccountController(const MacAccountController &) = delete;
    MacAccountController &operator=(const MacAccountController &) = delete;

    // Published state.
    const std::optional<MacAccount> &account() const { return m_account; }
    const std::optional<MacAccountDevices> &devices() const { return m_devices; }
    bool isRefreshingDevices() const { return m_isRefreshingDevices; }
    const std::optional<QString> &deviceRefreshError() const { return m_deviceRefreshError; }
    bool isWorking() const { return m_isWorking; }
    const std::optional<QString> &error() const { return m_error; }
    const std::optional<QString> &notice() const { return m_notice; }
    bool invalidSignInCode() const { return m_invalidSignInCode; }
    bool claimPending() const { return m_claimPending; }
    bool logoutNeedsSignIn() const { return m_logoutNeedsSignIn; }
    int confirmedDeviceClaims() const { return m_confirmedDeviceClaims; }

    // Derived state.
    bool logoutPending() const;
    QString deviceName() const;
    // The phone controlling this Mac, when the device list and the host service agree.
    std::optional<MacAccountDevices::Controller> currentPhone() const;

    // Session, restore and registration.
    QCoro::Task<void> restore();
    // Runs `action` once both keychain items are read: at once when they are, never once the
    // controller is gone.
    void whenLoaded(std::function<void()> action);
    QCoro::Task<void> retryRegistration();
    void clearSignInFeedback();

    // Devices.
    void setActive(bool active);
    QCoro::Task<void> refreshDevices(bool showProgress);
    QCoro::Task<void> disconnectPhone(MacAccountDevices::Controller phone);
    QCoro::Task<void> revokeDevice(MacAccountDevices::Device device, MacAccountDevices::Role role);

    // Sign-in, codes and the device claim.
    QCoro::Task<bool> requestCode(MacContact contact, QString value, QString purpose);
    QCoro::Task<MacCodeRequestResult> codeRequestResult(MacContact contact, QString value, QString purpose);
    QCoro::Task<bool> signIn(MacContact contact, QString value, std::optional<QString> code,
                             std::optional<QString> password, bool reset);
    QCoro::Task<void> retryDeviceClaim();

    // Sign-out.
    QCoro::Task<void> signOut();

    // Account editing.
    QCoro::Task<bool> saveContact(MacContact contact, QString value, QString code);
    QCoro::Task<void> removeContact(MacContact contact);
    QCoro::Task<bool> savePassword(QString password, std::optional<QString> currentPassword);

Q_SIGNALS:
    void changed();

private:
    // Whether a failed request carried the session's token: only then may its 401 end the session.
    enum class SessionAuth { carried, notCarried };

    void setSession(std::optional<MacStoredSession> session);
    void setPendingClaim(std::optional<MacPendingDeviceClaim> claim);

    // The user-operation frame: false (and nothing changed) while another operation runs.
    bool beginOperation();
    void endOperation();
    // Throws Cancelled once the controller is going away.
    void checkAlive(const std::stop_token &stop) const;

    // Session.
    QCoro::Task<void> updateAccount(MacAccountResult reply, std::optional<QString> priorToken,
                                    std::stop_token stop);
    QCoro::Task<void> enrollMac(MacStoredSession session, std::stop_token stop);
    QCoro::Task<void> installSession(MacStoredSession session, std::stop_token stop);
    // Runs to its end unless the controller goes, whichever task asked for it.
    QCoro::Task<void> endLocalSession();
    // Publishes a failure. A spent session token ends the session, except while a logout is
    // pending: that waits for the sign-in that can confirm it.
    QCoro::Task<void> handle(std::exception_ptr error, SessionAuth auth);
    // The start task: reads both keychain items while the controller shows itself working.
    QCoro::Task<void> loadStored(std::stop_token stop);
    QCoro::Task<void> loadItems(std::stop_token stop);
    // Returns once the start task has read the items.
    QCoro::Task<void> stored(std::stop_token stop);
    QCoro::Task<void> restoreSession(MacStoredSession session, std::stop_token stop);

    // Devices.
    void updateDeviceMonitor();
    QCoro::Task<void> runDeviceMonitor(std::stop_token stop);
    QCoro::Task<void> refreshDevices(bool showProgress, std::stop_token stop);
    QCoro::Task<void> loadDevices(std::stop_token stop);

    // Sign-in and claim.
    QCoro::Task<MacAccountResult> signInRequest(MacContact contact, QString value,
                                                std::optional<QString> code, std::optional<QString> password,
                                                bool reset, std::stop_token stop);
    QCoro::Task<void> finishSignIn(MacAccountResult reply, std::stop_token stop);
    QCoro::Task<void> activateClaim(MacPendingDeviceClaim claim, std::stop_token stop);
    QCoro::Task<void> clearPendingClaim(std::stop_token stop);

    // Sign-out.
    QCoro::Task<void> confirmLogout(MacStoredSession session, std::stop_token stop);
    QCoro::Task<void> logoutUnit(MacStoredSession pending, std::stop_token stop);

    // Editing: POSTs `path` with the session's token and installs the account it answers.
    QCoro::Task<void> edit(QString path, MacAccountAPI::Fields body, std::stop_token stop);

    AccountHostBinding &m_host;
    Clock &m_clock;
    HostNameSource m_hostName;
    MacAccountAPI m_api;
    MacAccountKeychain m_keychain;
    MacAccountKeychain m_claimKeychain;
    ChangeBatch m_changes;
    // Stopped when the controller goes: every running operation unwinds at its current wait.
    std::stop_source m_lifetime;

    std::optional<MacAccount> m_account;
    std::optional<MacAccountDevices> m_devices;
    bool m_isRefreshingDevices = false;
    std::optional<QString> m_deviceRefreshError;
    bool m_isWorking = false;
    std::optional<QString> m_error;
    std::optional<QString> m_notice;
    bool m_invalidSignInCode = false;
    bool m_claimPending = false;
    bool m_logoutNeedsSignIn = false;
    int m_confirmedDeviceClaims = 0;

    std::optional<MacStoredSession> m_session;
    std::optional<MacPendingDeviceClaim> m_pendingClaim;
    bool m_isActive = false;
    bool m_devicesAreRefreshing = false;
    int m_devicesRevision = 0;
    // Whether the refresh loop should be running; a cancelled loop may still be unwinding.
    bool m_deviceMonitorRunning = false;
    TaskHandle m_deviceMonitor;
    bool m_isLoading = true;
    std::vector<Suspension *> m_loadWaiters;
    std::vector<std::function<void()>> m_loadedActions;
    TaskHandle m_start;
};

} // namespace veltrano
