/*
 * Reads and writes the config.json record and decides which account relay origin this process
 * uses. decode gives defaults for absent keys and derives deepseekEnabled from the preference.
 * encode always writes the fixed members and writes each optional string only when it is set.
 * accountRelayURL() is worked out once per process. validated, canStart, ensureDeviceIdentity and
 * adoptingAccount all compare against it, so a record tied to another origin loses its sign-in.
 * setDeepSeekConnection keeps the two DeepSeek fields in step, as decode does.
 */
#include "HostConfiguration.h"

#include "AppError.h"
#include "BuildSettings.h"
#include "platform/Crypto.h"
#include "platform/JsonFields.h"

#include <QDir>
#include <QJsonArray>
#include <QUuid>

namespace veltrano {

namespace {

// The single error validated() throws for any missing or mismatched piece of sign-in state.
const QString kNotSignedIn = QStringLiteral("请先在此 Mac 登录 Veltrano。");

// Pairs a JSON key with a pointer to member, so decode and encode walk one list and cannot
// disagree on a key.
struct OptionalField {
    const char *key;
    std::optional<QString> HostConfiguration::*member;
};

// The ten optional strings, in declaration order.
const OptionalField kOptionalFields[] = {
    {"hostId", &HostConfiguration::hostId},
    {"hostKey", &HostConfiguration::hostKey},
    {"hostToken", &HostConfiguration::hostToken},
    {"accountId", &HostConfiguration::accountId},
    {"accountRelayUrl", &HostConfiguration::accountRelayUrl},
    {"projectRoot", &HostConfiguration::projectRoot},
    {"codexLocalRuntimeHome", &HostConfiguration::codexLocalRuntimeHome},
    {"codexBin", &HostConfiguration::codexBin},
    {"claudeBin", &HostConfiguration::claudeBin},
    {"deepseekBin", &HostConfiguration::deepseekBin},
};

QString trimmed(const QString &text)
{
    return text.trimmed();
}

// The host of a URL text exactly as written. QUrl rewrites hosts ("127.1", "2130706433" and
// "0x7f.0.0.1" become "127.0.0.1", a spelled-out IPv6 loopback becomes "::1"), so a loopback check on
// its rendering would let such spellings through.
std::optional<QString> writtenHost(const QString &text)
{
    const qsizetype schemeEnd = text.indexOf(QLatin1Char(':'));
    if (schemeEnd < 0 || QStringView(text).mid(schemeEnd + 1, 2) != QLatin1String("//"))
        return std::nullopt;
    const qsizetype start = schemeEnd + 3;
    qsizetype end = start;
    // The authority ends at the first '/', '?' or '#'.
    while (end < text.size() && !QStringLiteral("/?#").contains(text.at(end)))
        ++end;
    QString authority = text.mid(start, end - start);
    if (const qsizetype at = authority.lastIndexOf(QLatin1Char('@')); at >= 0)
        authority.remove(0, at + 1);
    // A bracketed IPv6 host keeps its brackets ("[::1]:8080" gives "[::1]"), which is why
    // isLoopback accepts "[::1]". A missing ']' gives none.
    if (authority.startsWith(QLatin1Char('['))) {
        const qsizetype close = authority.indexOf(QLatin1Char(']'));
        return close < 0 ? std::nullopt : std::optional(authority.left(close + 1));
    }
    // Otherwise the host is the text before the first ':', so "localhost:8080" gives "localhost".
    return authority.section(QLatin1Char(':'), 0, 0);
}

QString newDeviceKey()
{
    // 32 random bytes are 44 Base64 characters with one '='. After the URL-safe swap and stripping
    // the padding, the key is 43 characters.
    QByteArray key = secureRandomBytes(32).toBase64();
    key.replace('+', '-').replace('/', '_');
    while (key.endsWith('='))
        key.chop(1);
    return QString::fromLatin1(key);
}

} // namespace

QString toString(DeepSeekConnectionPreference preference)
{
    // Only two enumerators exist, so anything but automatic is written as "disabled".
    return preference == DeepSeekConnectionPreference::automatic ? QStringLiteral("automatic")
                                                                 : QStringLiteral("disabled");
}

std::optional<DeepSeekConnectionPreference> deepSeekConnectionPreferenceFromString(const QString &text)
{
    if (text == QLatin1String("automatic"))
        return DeepSeekConnectionPreference::automatic;
    if (text == QLatin1String("disabled"))
        return DeepSeekConnectionPreference::disabled;
    return std::nullopt;
}

std::optional<QString> canonicalUuid(const QString &text)
{
    // 8-4-4-4-12 ASCII hexadecimal digits, checked by hand: every start reads the configuration,
    // and a regular expression would load and compile the whole pattern engine for this alone.
    constexpr qsizetype kLength = 36;
    // The braced 38-character form and the 32-digit form without hyphens are both rejected here.
    if (text.size() != kLength)
        return std::nullopt;
    for (qsizetype i = 0; i < kLength; ++i) {
        const char16_t c = text.at(i).unicode();
        // Hyphens sit at 8, 13, 18 and 23, the 8-4-4-4-12 boundaries.
        const bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (hyphen ? c != u'-' : !hex)
            return std::nullopt;
    }
    // Lower-cased, so the same UUID typed in any case yields one text.
    return text.toLower();
}

const QStringList &HostConfiguration::keys()
{
    static const QStringList keys = {
        QStringLiteral("relayUrl"),
        QStringLiteral("relayKey"),
        QStringLiteral("hostId"),
        QStringLiteral("hostKey"),
        QStringLiteral("hostToken"),
        QStringLiteral("accountId"),
        QStringLiteral("accountRelayUrl"),
        QStringLiteral("projectRoot"),
        QStringLiteral("includeCodexHistory"),
        QStringLiteral("codexLocalRuntime"),
        QStringLiteral("codexLocalRuntimeHome"),
        QStringLiteral("codexBin"),
        QStringLiteral("claudeBin"),
        QStringLiteral("deepseekBin"),
        QStringLiteral("deepseekEnabled"),
        QStringLiteral("deepSeekConnectionPreference"),
        QStringLiteral("includeDeepSeekHistory"),
        QStringLiteral("deepseekHomes"),
    };
    return keys;
}

HostConfiguration HostConfiguration::decode(const QJsonObject &object)
{
    HostConfiguration record;
    // An absent relayUrl or relayKey becomes an empty string, while the ten optional strings stay
    // none.
    record.relayUrl = json::optionalString(object, QStringLiteral("relayUrl")).value_or(QString());
    record.relayKey = json::optionalString(object, QStringLiteral("relayKey")).value_or(QString());
    for (const auto &field : kOptionalFields)
        record.*field.member = json::optionalString(object, QLatin1String(field.key));
    // Stored host ids are lower-cased, matching the ids ensureDeviceIdentity creates.
    if (record.hostId)
        record.hostId = record.hostId->toLower();
    record.includeCodexHistory =
        json::optionalBool(object, QStringLiteral("includeCodexHistory")).value_or(false);
    record.codexLocalRuntime =
        json::optionalBool(object, QStringLiteral("codexLocalRuntime")).value_or(false);
    record.includeDeepSeekHistory =
        json::optionalBool(object, QStringLiteral("includeDeepSeekHistory")).value_or(false);
    const QString homesKey = QStringLiteral("deepseekHomes");
    // An absent array leaves the list empty, which approvedDeepSeekHomes() turns into the default
    // home.
    if (const auto homes = json::optionalArray(object, homesKey))
        record.deepseekHomes = json::stringList(*homes, homesKey);

    const QString preferenceKey = QStringLiteral("deepSeekConnectionPreference");
    // A stored preference wins over deepseekEnabled. Unknown text throws through failWrongType
    // instead of falling back.
    if (const auto stored = json::optionalString(object, preferenceKey)) {
        const auto preference = deepSeekConnectionPreferenceFromString(*stored);
        if (!preference)
            json::failWrongType(preferenceKey);
        record.deepSeekConnectionPreference = *preference;
    } else {
        // Files from before the preference existed: switched off with homes chosen means disabled.
        const auto enabled = json::optionalBool(object, QStringLiteral("deepseekEnabled"));
        // The comparison holds only when the key is present and false. So false with no homes, an
        // absent key, or true all mean automatic.
        const bool disabled = enabled == false && !record.deepseekHomes.isEmpty();
        record.deepSeekConnectionPreference =
            disabled ? DeepSeekConnectionPreference::disabled : DeepSeekConnectionPreference::automatic;
    }
    // deepseekEnabled is always derived here. Any stored value only matters through the fallback
    // above.
    record.deepseekEnabled = record.deepSeekConnectionPreference == DeepSeekConnectionPreference::automatic;
    return record;
}

QJsonObject HostConfiguration::encode() const
{
    // deepseekEnabled is written next to the preference, so decoding this output always takes the
    // preference branch.
    QJsonObject object{
        {QStringLiteral("relayUrl"), relayUrl},
        {QStringLiteral("relayKey"), relayKey},
        {QStringLiteral("includeCodexHistory"), includeCodexHistory},
        {QStringLiteral("codexLocalRuntime"), codexLocalRuntime},
        {QStringLiteral("deepseekEnabled"), deepseekEnabled},
        {QStringLiteral("deepSeekConnectionPreference"), toString(deepSeekConnectionPreference)},
        {QStringLiteral("includeDeepSeekHistory"), includeDeepSeekHistory},
        {QStringLiteral("deepseekHomes"), QJsonArray::fromStringList(deepseekHomes)},
    };
    for (const auto &field : kOptionalFields) {
        // Unset optional strings are left out rather than written as null, so decode reads them
        // back as none.
        if (const auto &value = this->*field.member)
            object.insert(QLatin1String(field.key), *value);
    }
    return object;
}

QString HostConfiguration::officialRelayURL()
{
    return QStringLiteral(VELTRANO_OFFICIAL_RELAY_URL);
}

bool HostConfiguration::isLoopback(const std::optional<QString> &host)
{
    // An exact, case-insensitive match on four spellings. Because writtenHost keeps the host as
    // typed, forms such as "127.1" are not loopback.
    if (!host)
        return false;
    const QString lower = host->toLower();
    return lower == QLatin1String("127.0.0.1") || lower == QLatin1String("localhost") ||
           lower == QLatin1String("::1") || lower == QLatin1String("[::1]");
}

QString HostConfiguration::resolveAccountRelayURL(const std::optional<QString> &override)
{
    if (!override)
        return officialRelayURL();
    try {
        // An override relayEndpoint rejects (throws AppError) falls back to the official origin in
        // the catch below.
        relayEndpoint(*override);
        // A valid but non-loopback override, such as a remote HTTPS root, is also ignored. Only
        // loopback origins take effect.
        if (!isLoopback(writtenHost(*override)))
            return officialRelayURL();
        // The accepted text itself, not QUrl's rendering of it.
        QString origin = *override;
        while (origin.startsWith(QLatin1Char('/')))
            origin.remove(0, 1);
        while (origin.endsWith(QLatin1Char('/')))
            origin.chop(1);
        return origin;
    } catch (const AppError &) {
        return officialRelayURL();
    }
}

const QString &HostConfiguration::accountRelayURL()
{
    // A function-local static: the variable is read on the first call only, and later changes to
    // the environment are not seen.
    static const QString origin = [] {
        const QByteArray name = "VELTRANO_ACCOUNT_ORIGIN";
        std::optional<QString> value;
        // A variable that is set but empty still counts as an override. relayEndpoint rejects it,
        // so the official origin is used.
        if (qEnvironmentVariableIsSet(name.constData()))
            value = qEnvironmentVariable(name.constData());
        return resolveAccountRelayURL(value);
    }();
    return origin;
}

QString HostConfiguration::keychainService(const QString &relay)
{
    // The official origin gives the prefix plus its host. Any other relay gives the developer
    // prefix plus the whole origin text.
    if (relay == officialRelayURL())
        return QStringLiteral("com.veltrano.macos.account.") + QUrl(officialRelayURL()).host();
    return QStringLiteral("com.veltrano.macos.account.developer.") + relay;
}

const QString &HostConfiguration::accountKeychainService()
{
    // Cached once, like the origin it is derived from.
    static const QString service = keychainService(accountRelayURL());
    return service;
}

QString HostConfiguration::defaultDeepSeekHome()
{
    return QDir::homePath() + QStringLiteral("/.dsh");
}

QStringList HostConfiguration::approvedDeepSeekHomes() const
{
    // The default home is used only when no homes are chosen.
    if (!deepseekHomes.isEmpty())
        return deepseekHomes;
    return {defaultDeepSeekHome()};
}

QUrl HostConfiguration::relayEndpoint(const QString &text)
{
    // One error serves every rejection below.
    const AppError rejected(QStringLiteral("中继地址须为 HTTPS 根地址，本机测试可用回环 HTTP。"));
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        throw rejected;
    // Any '@' in the text is refused even when QUrl reports no user name, so writtenHost never has
    // user info to strip for an accepted URL.
    if (!url.userName().isEmpty() || !url.password().isEmpty() || url.hasFragment() || url.hasQuery() ||
        text.contains(QLatin1Char('@')))
        throw rejected;
    const QString path = url.path(QUrl::FullyEncoded);
    if (!path.isEmpty() && path != QLatin1String("/"))
        throw rejected;
    const QString scheme = url.scheme().toLower();
    const bool secure = scheme == QLatin1String("https");
    const bool loopbackHttp = scheme == QLatin1String("http") && isLoopback(writtenHost(text));
    if (!secure && !loopbackHttp)
        throw rejected;
    return url;
}

HostConfiguration HostConfiguration::validated() const
{
    // Works on a copy with the relay fields trimmed. The original is unchanged, and the copy keeps
    // hostId as stored rather than its canonical form.
    HostConfiguration copy = *this;
    copy.relayUrl = trimmed(relayUrl);
    copy.relayKey = trimmed(relayKey);
    // Requires the current origin, a UUID host id, and a non-empty account id and host token. Any
    // one failing means not signed in.
    if (copy.relayUrl != accountRelayURL() || !hostId || !canonicalUuid(*hostId) || !accountId ||
        accountId->isEmpty() || !hostToken || hostToken->isEmpty())
        throw AppError(kNotSignedIn);
    return copy;
}

bool HostConfiguration::isManaged() const
{
    // Presence alone counts: an empty account id or token still marks the record as managed.
    return accountId.has_value() || hostToken.has_value();
}

bool HostConfiguration::canStart(const std::optional<QString> &accountID) const
{
    // The caller's account must match exactly before validation is even tried.
    if (!accountID || !accountId || *accountID != *accountId)
        return false;
    try {
        validated();
        return true;
    } catch (const AppError &) {
        return false;
    }
}

DeviceIdentity HostConfiguration::ensureDeviceIdentity()
{
    const QString &origin = accountRelayURL();
    const QString stored = accountRelayUrl.value_or(relayUrl);
    // Resets when the recorded account origin (or relayUrl if none is recorded) differs from the
    // current one, or when a non-empty relayUrl differs.
    const bool reset = stored != origin || (!relayUrl.isEmpty() && relayUrl != origin);
    if (reset) {
        // The host id survives a reset only when no sign-in material existed. The key and sign-in
        // fields are always cleared, so a new key follows.
        if (hostKey || hostToken || accountId)
            hostId.reset();
        hostKey.reset();
        hostToken.reset();
        accountId.reset();
        relayUrl.clear();
        relayKey.clear();
    }
    // Records the origin this identity now belongs to, so the next call with the same origin does
    // not reset.
    accountRelayUrl = origin;

    const std::optional<QString> id = hostId ? canonicalUuid(*hostId) : std::nullopt;
    // Reuses the stored pair only when the id is a valid UUID and the key is non-empty.
    if (id && hostKey && !hostKey->isEmpty())
        return {*hostId, *hostKey};

    // A valid id is kept in canonical form and only the key is renewed. Otherwise both are fresh,
    // with the UUID lower-cased.
    const QString newId = id ? *id : QUuid::createUuid().toString(QUuid::WithoutBraces).toLower();
    const QString newKey = newDeviceKey();
    hostId = newId;
    hostKey = newKey;
    return {newId, newKey};
}

HostConfiguration HostConfiguration::adoptingAccount(const QString &id, const QString &hostID,
                                                     const QString &token) const
{
    // Binds a copy to the current origin and drops any relay key. Returning validated() makes a
    // bad host id or an empty id or token throw AppError, leaving this record untouched.
    HostConfiguration copy = *this;
    copy.relayUrl = accountRelayURL();
    copy.relayKey.clear();
    copy.hostId = hostID;
    copy.hostToken = token;
    copy.accountId = id;
    return copy.validated();
}

void HostConfiguration::setDeepSeekConnection(DeepSeekConnectionPreference preference)
{
    // Both fields change together, keeping the rule decode applies.
    deepSeekConnectionPreference = preference;
    deepseekEnabled = preference == DeepSeekConnectionPreference::automatic;
}

} // namespace veltrano
