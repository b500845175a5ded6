#pragma once

#include "SignInAccount.h"
#include "app/account/types/MacCodeRequestResult.h"
#include "app/account/types/MacContact.h"
#include "platform/ChangeBatch.h"
#include "platform/Clock.h"
#include "platform/TaskHandle.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

namespace veltrano {

// The sign-in screen's state and actions, without widgets: three modes (code, password, reset),
// two stages (entry: no challenge open; code: `verifying` holds one), the code timing of every
// challenge, and the per-second evaluation of the primary button. One changed() per action or
// reply. Main thread only. The screen watches the account's logoutNeedsSignIn itself.
class SignInModel final : public QObject {
    Q_OBJECT
public:
    enum class Mode { code, password, reset };
    enum class Field { address, code, password, confirmation };

    // One target of code requests: each contact method, normalized address and purpose has its
    // own timing.
    struct Challenge {
        MacContact contact = MacContact::email;
        QString address;
        QString purpose; // "login" or "reset"
        bool operator==(const Challenge &) const = default;
    };

    // The timing of the last answered code request of one challenge.
    struct Delivery {
        Clock::Instant retryAt;
        std::optional<Clock::Instant> expiresAt; // none: no expiry known, never expired
        bool operator==(const Delivery &) const = default;
    };

    struct PrimaryAction {
        QString title;
        bool enabled = false;
        bool operator==(const PrimaryAction &) const = default;
    };

    // The form as it stands at one instant.
    struct FormState {
        std::optional<Delivery> delivery; // of `verifying`, else of `challenge`
        int seconds = 0;                  // until a new code may be requested
        bool expired = false;
        bool sent = false; // a delivery with a known expiry
        PrimaryAction primary;
        bool operator==(const FormState &) const = default;
    };

    static constexpr auto kRetryInterval = std::chrono::seconds(60);
    static constexpr auto kCodeLifetime = std::chrono::seconds(600);
    static constexpr auto kTickInterval = std::chrono::seconds(1);
    static constexpr int kCodeLength = 6;
    static constexpr int kMinimumPasswordLength = 8;

    // `account` and `clock` must outlive the model.
    explicit SignInModel(SignInAccount &account, Clock &clock = SystemClock::instance(),
                         QObject *parent = nullptr);
    ~SignInModel() override;

    SignInAccount &account() const { return m_account; }
    Clock &clock() const { return m_clock; }

    // View state.
    std::optional<Field> focus() const { return m_focus; }
    Mode mode() const { return m_mode; }
    MacContact contact() const { return m_contact; }
    const QString &input() const { return m_input; }
    const QString &code() const { return m_code; }
    const QString &password() const { return m_password; }
    const QString &confirmation() const { return m_confirmation; }
    bool revealsPassword() const { return m_revealsPassword; }
    const std::optional<Challenge> &verifying() const { return m_verifying; }
    const QHash<Challenge, Delivery> &deliveries() const { return m_deliveries; }
    std::optional<Field> inputError() const { return m_inputError; }
    bool countryMenuExpanded() const { return m_countryMenuExpanded; }

    // Derived values.
    QString address() const;
    QString phoneInput() const;
    Challenge challenge() const;
    bool showsInlineCodeRejection() const;
    bool isCodeStage() const { return m_verifying.has_value(); }

    // The per-second evaluation, at `now` or at the clock's present.
    FormState form(Clock::Instant now) const;
    FormState form() const { return form(m_clock.now()); }
    PrimaryAction primaryAction(const std::optional<Delivery> &delivery, bool expired, int seconds) const;

    // Actions.
    void submit();
    void requestCode(const Challenge &challenge);
    void showCode(const Challenge &challenge);
    void select(Mode mode);
    void selectContact(MacContact contact);
    // The code stage's change-contact link: back to the entry stage, focus on the address.
    void changeContact();
    // Back to the initial state, as a screen built anew: the entry stage of code mode, empty
    // texts, no code timing. Replies to requests made before are dropped, so nothing typed or
    // answered then comes back.
    void reset();

    // Edits made by the form's widgets, with the form's reactions (an edit clears its inline error,
    // focus on the address closes the region menu, a real code change clears a rejection).
    void setFocus(std::optional<Field> field);
    void setInput(const QString &text);       // the e-mail input: stored as typed
    void editPhoneInput(const QString &text); // the phone input: the phone text rule
    void editCode(const QString &text);       // keeps the first six ASCII digits
    void setPassword(const QString &text);
    void setConfirmation(const QString &text);
    void toggleRevealsPassword(); // also focuses the password field
    void toggleCountryMenu();     // the region button: clears the focus first
    void chooseRegion();          // the region row: closes the menu, focus on the address
    void closeCountryMenu();      // Escape

    // The screen's one-second tick, only while the screen is shown: re-evaluates the form each
    // second and announces changed() when what it shows changed (SignInForm starts and stops it
    // from its show and hide events).
    void startTicking();
    void stopTicking();
    bool isTicking() const { return m_tick.isRunning(); }

Q_SIGNALS:
    void changed();

private:
    QString purpose() const;
    std::optional<Delivery> deliveryFor(const Challenge &challenge) const;
    // Code mode: the code field gives up the focus when its code expires.
    void reactToExpiry();
    QCoro::Task<void> tick(std::stop_token stop);
    void evaluate();
    void handleCodeReply(const Challenge &challenge, Clock::Instant requestedAt,
                         const MacCodeRequestResult &result);
    void codeSignInFinished();
    // The screen keeps no handle to these: they outlive a closed screen and then touch nothing.
    static QCoro::Task<void> awaitCodeReply(QPointer<SignInModel> self,
                                            QCoro::Task<MacCodeRequestResult> request, Challenge challenge,
                                            Clock::Instant requestedAt, quint64 generation);
    static QCoro::Task<void> awaitSignIn(QPointer<SignInModel> self, QCoro::Task<bool> request, bool withCode,
                                         quint64 generation);

    SignInAccount &m_account;
    Clock &m_clock;
    ChangeBatch m_changes;

    std::optional<Field> m_focus;
    Mode m_mode = Mode::code;
    MacContact m_contact = MacContact::email;
    QString m_input;
    QString m_code;
    QString m_password;
    QString m_confirmation;
    bool m_revealsPassword = false;
    std::optional<Challenge> m_verifying;
    QHash<Challenge, Delivery> m_deliveries;
    std::optional<Field> m_inputError;
    bool m_countryMenuExpanded = false;

    FormState m_lastForm;
    bool m_lastExpired = false;
    // Counts the resets: a reply belongs to the state that asked for it.
    quint64 m_generation = 0;
    TaskHandle m_tick;
};

size_t qHash(const SignInModel::Challenge &challenge, size_t seed = 0) noexcept;

// Pure rules of the sign-in screen.
namespace signin {
// Characters as the user sees them (grapheme clusters).
int perceivedLength(const QString &text);
// The code field's filter: the ASCII digits 0-9 of `text`, in order, at most six.
QString filteredCode(const QString &text);
// What the phone input stores for the typed text: a "+86" mainland mobile number as its eleven
// digits, anything else as typed.
QString phoneTextRule(const QString &typed);
// The region button's code and whether the "+86" row is marked, from the normalized phone input.
QString regionCode(const QString &phoneInput);
bool regionSelected(const QString &phoneInput);
// An address as the code stage shows it: a mainland number as "+86 138 **** 8000", another
// number as "**** " and its last four characters, an e-mail address unchanged.
QString maskedAddress(MacContact contact, const QString &address);
} // namespace signin

} // namespace veltrano
