/*
 * Runs the sign-in screen's state: the typed address, code and passwords, the mode, focus and
 * country menu, and the code deliveries keyed by contact, address and purpose. submit() picks a
 * password sign-in, a jump to the code step for a live delivery, a fresh code request, or code
 * verification. Replies arrive through coroutines that drop themselves if the model is gone or
 * reset() has bumped the generation. Each mutation is published through m_changes inside a scope,
 * and its callback emits changed(). A tick re-evaluates form() so countdowns and expiry redraw.
 */
#include "SignInModel.h"

#include "AccountPagesLogging.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <cmath>

namespace veltrano {

namespace {
const QRegularExpression &mainlandNumber()
{
    // Static, so the pattern is built once; it is anchored at both ends, so 13800000000 matches
    // but 138000000001 or +8613800000000 do not.
    static const QRegularExpression pattern(QStringLiteral("\\A1[0-9]{10}\\z"));
    return pattern;
}
} // namespace

size_t qHash(const SignInModel::Challenge &challenge, size_t seed) noexcept
{
    // Hashes the same three fields that identify a challenge, so login and reset codes for one
    // address are tracked as separate deliveries.
    return qHashMulti(seed, int(challenge.contact), challenge.address, challenge.purpose);
}

// m_changes receives the callback that emits changed(), so every published change reaches the
// views through it.
SignInModel::SignInModel(SignInAccount &account, Clock &clock, QObject *parent)
    : QObject(parent), m_account(account), m_clock(clock), m_changes([this] { Q_EMIT changed(); }),
      m_tick(accountPagesLog(), "sign-in tick")
{
}

SignInModel::~SignInModel() = default;

// Derived values.

QString SignInModel::address() const
{
    const QString text = normalized(m_contact, m_input);
    // A bare mainland number gets the +86 prefix, e.g. 13800000000 becomes +8613800000000; other
    // inputs pass through as normalized.
    if (m_contact == MacContact::phone && mainlandNumber().match(text).hasMatch())
        return QStringLiteral("+86") + text;
    return text;
}

QString SignInModel::phoneInput() const
{
    return normalized(MacContact::phone, m_input);
}

QString SignInModel::purpose() const
{
    return m_mode == Mode::reset ? QStringLiteral("reset") : QStringLiteral("login");
}

SignInModel::Challenge SignInModel::challenge() const
{
    return {m_contact, address(), purpose()};
}

bool SignInModel::showsInlineCodeRejection() const
{
    // Shown inline only while verifying in code mode; the same rejection flag during a reset does
    // not appear inline.
    return m_mode == Mode::code && m_verifying && m_account.invalidSignInCode();
}

std::optional<SignInModel::Delivery> SignInModel::deliveryFor(const Challenge &challenge) const
{
    const auto found = m_deliveries.constFind(challenge);
    if (found == m_deliveries.cend())
        return std::nullopt;
    return *found;
}

SignInModel::FormState SignInModel::form(Clock::Instant now) const
{
    FormState state;
    // While verifying, the countdown follows the challenge being verified, not whatever the
    // address field holds now.
    state.delivery = deliveryFor(m_verifying ? *m_verifying : challenge());
    if (state.delivery) {
        const auto remaining = state.delivery->retryAt - now;
        if (remaining > Duration::zero())
            state.seconds = int(std::chrono::ceil<std::chrono::seconds>(remaining).count());
        state.expired = state.delivery->expiresAt && *state.delivery->expiresAt <= now;
        // sent holds only for a delivery with an expiry; a retryAfter reply with no live earlier
        // code records none.
        state.sent = state.delivery->expiresAt.has_value();
    }
    state.primary = primaryAction(state.delivery, state.expired, state.seconds);
    return state;
}

SignInModel::PrimaryAction SignInModel::primaryAction(const std::optional<Delivery> &delivery, bool expired,
                                                      int seconds) const
{
    const bool codeComplete = signin::perceivedLength(m_code) == kCodeLength;
    if (m_mode == Mode::password)
        return {QStringLiteral("登录"), true};
    if (m_verifying) {
        if (m_mode == Mode::code) {
            // An expired code turns the button into a resend, enabled once the retry countdown
            // reaches zero.
            if (expired)
                return {QStringLiteral("重新发送验证码"), seconds == 0};
            return {QStringLiteral("验证并继续"), codeComplete};
        }
        // An expired reset code disables the button, and submit() does nothing for it in reset
        // mode.
        if (expired)
            return {QStringLiteral("重设密码并登录"), false};
        return {QStringLiteral("重设密码并登录"),
                codeComplete && signin::perceivedLength(m_password) >= kMinimumPasswordLength &&
                    m_confirmation == m_password};
    }
    // A live code already sent for this challenge lets the user go straight to code entry instead
    // of requesting another.
    if (delivery && delivery->expiresAt && !expired)
        return {QStringLiteral("输入验证码"), true};
    if (seconds > 0)
        return {QString::number(seconds) + QStringLiteral(" 秒后可重发"), false};
    if (m_mode == Mode::code && m_contact == MacContact::phone)
        return {QStringLiteral("获取短信验证码"), true};
    return {QStringLiteral("获取验证码"), true};
}

// Actions.

void SignInModel::submit()
{
    const auto scope = m_changes.scope();
    m_changes.publish(m_countryMenuExpanded, false);
    const auto now = m_clock.now();
    if (!m_verifying) {
        // An address the contact kind rejects clears stale server feedback and marks and focuses
        // the address field without calling the controller.
        if (!accepts(m_contact, address())) {
            m_account.clearSignInFeedback();
            m_changes.publish(m_inputError, std::optional(Field::address));
            m_changes.publish(m_focus, std::optional(Field::address));
            return;
        }
        if (m_mode == Mode::password && m_password.isEmpty()) {
            m_account.clearSignInFeedback();
            m_changes.publish(m_inputError, std::optional(Field::password));
            m_changes.publish(m_focus, std::optional(Field::password));
            return;
        }
        if (m_mode == Mode::password) {
            // withCode is false, so finishing a password sign-in never moves focus to the code
            // field.
            awaitSignIn(this, m_account.signIn(m_contact, address(), std::nullopt, m_password, false), false,
                        m_generation);
            return;
        }
        const Challenge target = challenge();
        const auto delivery = deliveryFor(target);
        // An unexpired delivery for this exact challenge skips a new request and opens the code
        // step directly.
        if (delivery && delivery->expiresAt && *delivery->expiresAt > now)
            showCode(target);
        else
            requestCode(target);
        return;
    }
    const Challenge target = *m_verifying;
    const auto delivery = deliveryFor(target);
    // In code mode an expired code is requested again; in reset mode the submit does nothing.
    if (delivery && delivery->expiresAt && *delivery->expiresAt <= now) {
        if (m_mode == Mode::code)
            requestCode(target);
        return;
    }
    // An incomplete code, or for a reset a short or mismatched new password, returns silently;
    // primaryAction has disabled the button in these cases.
    if (signin::perceivedLength(m_code) != kCodeLength)
        return;
    const bool reset = m_mode == Mode::reset;
    if (reset &&
        (signin::perceivedLength(m_password) < kMinimumPasswordLength || m_confirmation != m_password))
        return;
    awaitSignIn(this,
                m_account.signIn(target.contact, target.address, m_code,
                                 reset ? std::optional(m_password) : std::nullopt, reset),
                true, m_generation);
}

void SignInModel::requestCode(const Challenge &challenge)
{
    const auto requestedAt = m_clock.now();
    const auto delivery = deliveryFor(challenge);
    // A request made before retryAt is dropped rather than sent.
    if (delivery && delivery->retryAt > requestedAt)
        return;
    // requestedAt, not the time of the reply, anchors the new retry and expiry times, so a slow
    // reply does not extend them.
    awaitCodeReply(this, m_account.codeRequestResult(challenge.contact, challenge.address, challenge.purpose),
                   challenge, requestedAt, m_generation);
}

QCoro::Task<void> SignInModel::awaitCodeReply(QPointer<SignInModel> self,
                                              QCoro::Task<MacCodeRequestResult> request, Challenge challenge,
                                              Clock::Instant requestedAt, quint64 generation)
{
    std::optional<MacCodeRequestResult> result;
    try {
        // If an exception escapes, result stays empty and the reply is discarded below.
        result = co_await std::move(request);
    } catch (const std::exception &) {
        // The controller publishes its failures; an escaped one only goes to the log.
        qCWarning(accountPagesLog, "code request failed unexpectedly");
    }
    // The QPointer is null if the model was destroyed during the wait, and a changed generation
    // means reset() ran; either way the stale reply leaves the current state untouched.
    if (!self || !result || self->m_generation != generation)
        co_return;
    self->handleCodeReply(challenge, requestedAt, *result);
}

QCoro::Task<void> SignInModel::awaitSignIn(QPointer<SignInModel> self, QCoro::Task<bool> request,
                                           bool withCode, quint64 generation)
{
    try {
        co_await std::move(request);
    } catch (const std::exception &) {
        qCWarning(accountPagesLog, "sign-in failed unexpectedly");
        co_return;
    }
    // Only code sign-ins react to completion, and only when the code was rejected.
    if (!self || !withCode || self->m_generation != generation)
        co_return;
    self->codeSignInFinished();
}

void SignInModel::codeSignInFinished()
{
    // A rejected code moves focus back to the code field; success and other failures leave focus
    // where it is.
    if (!m_account.invalidSignInCode())
        return;
    const auto scope = m_changes.scope();
    m_changes.publish(m_focus, std::optional(Field::code));
}

void SignInModel::handleCodeReply(const Challenge &challenge, Clock::Instant requestedAt,
                                  const MacCodeRequestResult &result)
{
    const auto scope = m_changes.scope();
    switch (result.kind()) {
    case MacCodeRequestResult::Kind::sent:
        // Both retryAt and expiresAt are measured from when the request was sent.
        m_deliveries.insert(challenge, Delivery{requestedAt + kRetryInterval, requestedAt + kCodeLifetime});
        m_changes.mark();
        showCode(challenge);
        break;
    case MacCodeRequestResult::Kind::retryAfter: {
        // The server's wait is measured from when the reply arrived; a still-live earlier code
        // keeps its expiry, while an expired or missing one leaves none, so form() does not report
        // a sent code.
        const auto answeredAt = m_clock.now();
        const auto old = deliveryFor(challenge);
        const bool oldExpired = old && old->expiresAt && *old->expiresAt <= answeredAt;
        std::optional<Clock::Instant> expiresAt;
        if (old && !oldExpired)
            expiresAt = old->expiresAt;
        m_deliveries.insert(challenge,
                            Delivery{answeredAt + std::chrono::seconds(result.seconds()), expiresAt});
        m_changes.mark();
        // If the code being verified had already expired, its text is cleared and focus returns to
        // it for the next code.
        if (oldExpired && m_verifying == challenge) {
            m_changes.publish(m_code, QString());
            m_changes.publish(m_focus, std::optional(Field::code));
        }
        break;
    }
    // A failed request records nothing.
    case MacCodeRequestResult::Kind::failed: break;
    }
}

void SignInModel::showCode(const Challenge &challenge)
{
    const auto scope = m_changes.scope();
    // Entering the code step clears stale feedback and any address error, closes the menu and
    // empties the code field.
    m_account.clearSignInFeedback();
    m_changes.publish(m_countryMenuExpanded, false);
    m_changes.publish(m_inputError, std::optional<Field>());
    m_changes.publish(m_verifying, std::optional(challenge));
    m_changes.publish(m_code, QString());
    m_changes.publish(m_focus, std::optional(Field::code));
}

void SignInModel::select(Mode mode)
{
    const auto scope = m_changes.scope();
    m_account.clearSignInFeedback();
    m_changes.publish(m_inputError, std::optional<Field>());
    m_changes.publish(m_countryMenuExpanded, false);
    m_changes.publish(m_mode, mode);
    // Changing mode drops any code step and every secret field, so nothing typed for one mode
    // carries into another.
    m_changes.publish(m_verifying, std::optional<Challenge>());
    m_changes.publish(m_code, QString());
    m_changes.publish(m_password, QString());
    m_changes.publish(m_confirmation, QString());
    m_changes.publish(m_revealsPassword, false);
    // Password mode with an address already typed focuses the password; otherwise focus goes to
    // the address.
    m_changes.publish(m_focus, std::optional(mode == Mode::password && !m_input.isEmpty() ? Field::password
                                                                                          : Field::address));
}

void SignInModel::selectContact(MacContact contact)
{
    // Choosing the current contact again keeps the typed input.
    if (contact == m_contact)
        return;
    const auto scope = m_changes.scope();
    m_changes.publish(m_contact, contact);
    m_changes.publish(m_input, QString());
    // select() sets its own focus, which the next line then clears.
    select(Mode::code);
    m_changes.publish(m_focus, std::optional<Field>());
}

void SignInModel::changeContact()
{
    const auto scope = m_changes.scope();
    // The typed address and the recorded deliveries stay, so returning to the same challenge can
    // reuse a live code.
    m_changes.publish(m_verifying, std::optional<Challenge>());
    m_changes.publish(m_code, QString());
    m_account.clearSignInFeedback();
    m_changes.publish(m_focus, std::optional(Field::address));
}

void SignInModel::reset()
{
    const auto scope = m_changes.scope();
    // Bumping the generation makes any code or sign-in reply still in flight ignore itself.
    ++m_generation;
    m_changes.publish(m_focus, std::optional<Field>());
    m_changes.publish(m_mode, Mode::code);
    m_changes.publish(m_contact, MacContact::email);
    m_changes.publish(m_input, QString());
    m_changes.publish(m_code, QString());
    m_changes.publish(m_password, QString());
    m_changes.publish(m_confirmation, QString());
    m_changes.publish(m_revealsPassword, false);
    m_changes.publish(m_verifying, std::optional<Challenge>());
    m_changes.publish(m_deliveries, QHash<Challenge, Delivery>());
    m_changes.publish(m_inputError, std::optional<Field>());
    m_changes.publish(m_countryMenuExpanded, false);
    // The tick's baseline is recomputed so the next evaluate() compares against the cleared state.
    m_lastForm = form();
    m_lastExpired = m_lastForm.expired;
}

// Edits.

void SignInModel::setFocus(std::optional<Field> field)
{
    const auto scope = m_changes.scope();
    m_changes.publish(m_focus, field);
    if (field == Field::address)
        m_changes.publish(m_countryMenuExpanded, false);
}

void SignInModel::setInput(const QString &text)
{
    if (text == m_input)
        return;
    const auto scope = m_changes.scope();
    m_changes.publish(m_input, text);
    // Editing the address clears only an address error; a password error stays.
    if (m_inputError == Field::address)
        m_changes.publish(m_inputError, std::optional<Field>());
}

void SignInModel::editPhoneInput(const QString &text)
{
    const auto scope = m_changes.scope();
    // The widget may show a text the rule stored differently: re-render it in any case.
    m_changes.mark();
    setInput(signin::phoneTextRule(text));
}

void SignInModel::editCode(const QString &text)
{
    const QString digits = signin::filteredCode(text);
    const auto scope = m_changes.scope();
    m_changes.mark(); // the widget shows its own text until the next render
    // Server feedback is cleared only when the digits actually change, e.g. typing a letter that
    // filteredCode drops keeps the rejection.
    if (digits != m_code && m_account.invalidSignInCode())
        m_account.clearSignInFeedback();
    m_changes.publish(m_code, digits);
}

void SignInModel::setPassword(const QString &text)
{
    if (text == m_password)
        return;
    const auto scope = m_changes.scope();
    m_changes.publish(m_password, text);
    if (m_inputError == Field::password)
        m_changes.publish(m_inputError, std::optional<Field>());
}

void SignInModel::setConfirmation(const QString &text)
{
    const auto scope = m_changes.scope();
    m_changes.publish(m_confirmation, text);
}

void SignInModel::toggleRevealsPassword()
{
    const auto scope = m_changes.scope();
    m_changes.publish(m_revealsPassword, !m_revealsPassword);
    // Revealing or hiding the password keeps focus in the password field.
    setFocus(Field::password);
}

void SignInModel::toggleCountryMenu()
{
    const auto scope = m_changes.scope();
    m_changes.publish(m_focus, std::optional<Field>());
    m_changes.publish(m_countryMenuExpanded, !m_countryMenuExpanded);
}

void SignInModel::chooseRegion()
{
    const auto scope = m_changes.scope();
    m_changes.publish(m_countryMenuExpanded, false);
    m_changes.publish(m_focus, std::optional(Field::address));
}

void SignInModel::closeCountryMenu()
{
    const auto scope = m_changes.scope();
    m_changes.publish(m_countryMenuExpanded, false);
}

// The tick.

void SignInModel::startTicking()
{
    // A second start leaves the running loop alone.
    if (m_tick.isRunning())
        return;
    // The baseline is taken before the loop starts, so the first tick signals only if the form
    // changed since then.
    m_lastForm = form();
    m_lastExpired = m_lastForm.expired;
    m_tick.start([this](std::stop_token stop) { return tick(std::move(stop)); });
}

void SignInModel::stopTicking()
{
    m_tick.cancel();
}

QCoro::Task<void> SignInModel::tick(std::stop_token stop)
{
    for (;;) {
        co_await m_clock.sleep(kTickInterval, stop);
        // Checked after each sleep, so a cancel during the wait ends the loop without a last
        // evaluation.
        if (stop.stop_requested())
            co_return;
        evaluate();
    }
}

void SignInModel::evaluate()
{
    const auto scope = m_changes.scope();
    const FormState state = form();
    // Expiry reacts only on the change from unexpired to expired, not on every tick while expired.
    if (state.expired && !m_lastExpired)
        reactToExpiry();
    m_lastExpired = state.expired;
    // A tick signals only when the derived form differs, e.g. when the countdown moves from 5 to
    // 4.
    if (state != m_lastForm) {
        m_lastForm = state;
        m_changes.mark();
    }
}

void SignInModel::reactToExpiry()
{
    // When the code expires during the code step, focus leaves the code field.
    if (m_mode == Mode::code && m_verifying && m_focus == Field::code)
        m_changes.publish(m_focus, std::optional<Field>());
}

// Pure rules.

namespace signin {

int perceivedLength(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // Each boundary after the start closes one grapheme, so an empty string counts 0 and a letter
    // with a combining mark counts 1.
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

QString filteredCode(const QString &text)
{
    QString digits;
    for (const QChar character : text) {
        // Only ASCII digits are kept; every other character, full-width digits included, is
        // dropped.
        if (character >= u'0' && character <= u'9') {
            digits.append(character);
            // Stops at kCodeLength digits, so a longer pasted string is cut short.
            if (digits.size() == SignInModel::kCodeLength)
                break;
        }
    }
    return digits;
}

QString phoneTextRule(const QString &typed)
{
    const QString number = normalized(MacContact::phone, typed);
    // A pasted +86 mainland number is stored without its prefix, e.g. +8613800000000 becomes
    // 13800000000; any other input is kept exactly as typed.
    if (number.startsWith(QStringLiteral("+86"))) {
        const QString rest = number.mid(3);
        if (mainlandNumber().match(rest).hasMatch())
            return rest;
    }
    return typed;
}

QString regionCode(const QString &phoneInput)
{
    // Any input starting with + shows the region-code label instead of +86.
    return phoneInput.startsWith(u'+') ? QStringLiteral("区号") : QStringLiteral("+86");
}

bool regionSelected(const QString &phoneInput)
{
    // Counts as selected unless the input starts with a + other than +86.
    return !phoneInput.startsWith(u'+') || phoneInput.startsWith(QStringLiteral("+86"));
}

QString maskedAddress(MacContact contact, const QString &address)
{
    if (contact == MacContact::email)
        return address;
    const QString rest = address.mid(3);
    // A +86 number with eleven digits shows its first three and last four digits; any other phone
    // shows only its last four, e.g. +447700900123 becomes **** 0123.
    if (address.startsWith(QStringLiteral("+86")) && rest.size() == 11)
        return QStringLiteral("+86 ") + rest.left(3) + QStringLiteral(" **** ") + rest.right(4);
    return QStringLiteral("**** ") + address.right(4);
}

} // namespace signin

} // namespace veltrano
