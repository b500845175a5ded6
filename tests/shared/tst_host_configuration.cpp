/*
 * Exercises HostConfiguration through QtTest: JSON decoding and encoding, relay URL acceptance,
 * account origin and keychain service resolution, validation, start checks, device identity
 * creation and account adoption. Most slots take their cases from a matching _data slot, and
 * QFETCH reads each row back by column name. The helper bound() builds a fully bound record, and
 * each case changes one field of it, so a failure points at that field. Decoding failures must
 * arrive as SystemError in kDecodingDomain, while rejections meant for the user must arrive as
 * AppError carrying one fixed message.
 */
#include "platform/Errors.h"
#include "shared/AppError.h"
#include "shared/ErrorDescription.h"
#include "shared/HostConfiguration.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTest>

using namespace veltrano;

// Registers the type with Qt's meta-type system; addColumn<HostConfiguration> and QFETCH of that
// type do not compile without it.
Q_DECLARE_METATYPE(HostConfiguration)

namespace {

// Kept in lower case because that is the canonical form; cases that need another spelling derive
// it with toUpper().
const QString kUuid = QStringLiteral("2f0c2b1e-6a43-4c43-8b7e-0d2a9c1f4e55");
// Exactly 43 characters, all letters, so it satisfies the isDeviceKey pattern below like a
// generated key would.
const QString kKey = QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQ");

// Both relayUrl and accountRelayUrl are set to the current account relay URL, plus id, key, token
// and account; the tests treat this as a record that validates and can start for "account".
HostConfiguration bound()
{
    HostConfiguration record;
    record.relayUrl = HostConfiguration::accountRelayURL();
    record.accountRelayUrl = HostConfiguration::accountRelayURL();
    record.hostId = kUuid;
    record.hostKey = kKey;
    record.hostToken = QStringLiteral("token");
    record.accountId = QStringLiteral("account");
    return record;
}

bool isDeviceKey(const QString &key)
{
    // \A and \z anchor at the absolute start and end, so a trailing newline cannot slip through.
    // The static object compiles the pattern once for every call.
    static const QRegularExpression pattern(QStringLiteral("\\A[A-Za-z0-9_-]{43}\\z"));
    return pattern.match(key).hasMatch();
}

} // namespace

// QtTest runs the private slots in declaration order and feeds each X from X_data. Q_OBJECT needs
// the moc output included at the end of the file.
class HostConfigurationTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void decodes_data();
    void decodes();
    void decodingFails_data();
    void decodingFails();
    void encodesDefaultsAndOmitsAbsentOptionals();
    void relayEndpoint_data();
    void relayEndpoint();
    void accountOrigin_data();
    void accountOrigin();
    void validated();
    void canStart();
    void ensureDeviceIdentity_data();
    void ensureDeviceIdentity();
    void canonicalUuids_data();
    void canonicalUuids();
    void adoptingAccountKeepsKeyAndValidates();
    void appErrorDescriptionIsTheMessage();
};

void HostConfigurationTest::decodes_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<HostConfiguration>("expected");

    HostConfiguration defaults;
    // An empty object must equal a default-constructed record, so every field needs a default when
    // its key is missing.
    QTest::newRow("empty object is the default record") << QByteArray("{}") << defaults;

    // With no homes, false leaves the preference automatic and the record stays default.
    QTest::newRow("deepseekEnabled false alone stays automatic")
        << QByteArray(R"({"deepseekEnabled": false})") << defaults;

    HostConfiguration disabled;
    disabled.deepseekHomes = {QStringLiteral("/h/.dsh")};
    disabled.setDeepSeekConnection(DeepSeekConnectionPreference::disabled);
    // Once homes are present, deepseekEnabled false maps to the disabled preference.
    QTest::newRow("deepseekEnabled false with homes means disabled")
        << QByteArray(R"({"deepseekEnabled": false, "deepseekHomes": ["/h/.dsh"]})") << disabled;

    // An explicit deepSeekConnectionPreference overrides deepseekEnabled, while deepseekHomes is
    // still read.
    QTest::newRow("stored preference wins over deepseekEnabled")
        << QByteArray(R"({"deepSeekConnectionPreference": "automatic", "deepseekEnabled": false,
                          "deepseekHomes": ["/h/.dsh"]})")
        << [] {
               HostConfiguration r;
               r.deepseekHomes = {QStringLiteral("/h/.dsh")};
               return r;
           }();

    HostConfiguration upper;
    upper.hostId = kUuid;
    // Expected value uses kUuid, so decode must lower-case the stored id.
    QTest::newRow("hostId read in lower case")
        << QByteArray(R"({"hostId": "2F0C2B1E-6A43-4C43-8B7E-0D2A9C1F4E55"})") << upper;
    // JSON null is read as if the key were absent, and unknown keys such as "future" are skipped
    // without error.
    QTest::newRow("null counts as absent, unknown keys ignored")
        << QByteArray(R"({"hostId": null, "relayUrl": null, "future": {"x": 1}})") << defaults;

    HostConfiguration full = bound();
    full.relayKey = QStringLiteral("k");
    full.projectRoot = QStringLiteral("/p");
    full.includeCodexHistory = true;
    full.codexLocalRuntime = true;
    full.codexLocalRuntimeHome = QStringLiteral("/c");
    full.codexBin = QStringLiteral("/b/codex");
    full.claudeBin = QStringLiteral("/b/claude");
    full.deepseekBin = QStringLiteral("/b/dsh");
    full.includeDeepSeekHistory = true;
    // Encodes a record with every field set, serialises it and expects decode to return an equal
    // record.
    QTest::newRow("round trip of every field") << QJsonDocument(full.encode()).toJson() << full;
}

void HostConfigurationTest::decodes()
{
    QFETCH(QByteArray, json);
    QFETCH(HostConfiguration, expected);
    // QJsonDocument::object() yields an empty object when the bytes are not a JSON object, so the
    // row data must be well formed.
    const HostConfiguration decoded = HostConfiguration::decode(QJsonDocument::fromJson(json).object());
    QVERIFY(decoded == expected);
    // Checks for every row that deepseekEnabled mirrors the preference. Example: the disabled row
    // must decode with deepseekEnabled false.
    QCOMPARE(decoded.deepseekEnabled,
             decoded.deepSeekConnectionPreference == DeepSeekConnectionPreference::automatic);
}

// Each row is a type or value mismatch that must throw. None may be coerced, for example the
// string "true" into a boolean.
void HostConfigurationTest::decodingFails_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("unknown preference") << QByteArray(R"({"deepSeekConnectionPreference": "sometimes"})");
    QTest::newRow("string for a boolean") << QByteArray(R"({"includeCodexHistory": "true"})");
    QTest::newRow("number for a string") << QByteArray(R"({"hostToken": 5})");
    QTest::newRow("homes not strings") << QByteArray(R"({"deepseekHomes": ["/a", 1]})");
    // deepseekEnabled is type-checked when no preference is stored, even though it then only feeds
    // the derived preference.
    QTest::newRow("deepseekEnabled wrong type without preference")
        << QByteArray(R"({"deepseekEnabled": "no"})");
}

void HostConfigurationTest::decodingFails()
{
    QFETCH(QByteArray, json);
    try {
        HostConfiguration::decode(QJsonDocument::fromJson(json).object());
        // Reached only when decode returns normally.
        QFAIL("decoding should fail");
    } catch (const SystemError &error) {
        // Only SystemError is caught, so any other exception type escapes and fails the test as
        // well.
        QCOMPARE(error.domain(), kDecodingDomain);
    }
}

void HostConfigurationTest::encodesDefaultsAndOmitsAbsentOptionals()
{
    const QJsonObject encoded = HostConfiguration().encode();
    // QJsonObject::keys() returns keys in sorted order, hence the alphabetical list. Unset
    // optionals such as hostId, hostToken and accountId must not be written, while these eight
    // always are.
    QCOMPARE(encoded.keys(), (QStringList{"codexLocalRuntime", "deepSeekConnectionPreference",
                                          "deepseekEnabled", "deepseekHomes", "includeCodexHistory",
                                          "includeDeepSeekHistory", "relayKey", "relayUrl"}));
    QCOMPARE(encoded.value(QStringLiteral("deepSeekConnectionPreference")).toString(),
             QStringLiteral("automatic"));
    QCOMPARE(encoded.value(QStringLiteral("deepseekHomes")).toArray(), QJsonArray());
    // keys() lists every known key, 18 of them, so ten keys are omitted from a default encoding.
    QCOMPARE(HostConfiguration::keys().size(), 18);
}

void HostConfigurationTest::relayEndpoint_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("https root") << "https://relay.example.com" << true;
    QTest::newRow("https root with port and slash") << "https://relay.example.com:8443/" << true;
    QTest::newRow("scheme in capitals") << "HTTPS://relay.example.com" << true;
    QTest::newRow("http 127.0.0.1 with port") << "http://127.0.0.1:8080" << true;
    QTest::newRow("http localhost") << "http://localhost/" << true;
    QTest::newRow("http ipv6 loopback") << "http://[::1]:9000" << true;
    QTest::newRow("http localhost in capitals") << "HTTP://LocalHost:8080" << true;
    QTest::newRow("http other host") << "http://relay.example.com" << false;
    // Loopback only as written: spellings that QUrl rewrites into a loopback address do not count.
    QTest::newRow("http 127.1") << "http://127.1:8080" << false;
    QTest::newRow("http 2130706433") << "http://2130706433" << false;
    QTest::newRow("http 0x7f.0.0.1") << "http://0x7f.0.0.1/" << false;
    QTest::newRow("http 127.000.000.001") << "http://127.000.000.001" << false;
    QTest::newRow("http spelled-out ipv6 loopback") << "http://[0:0:0:0:0:0:0:1]:9000" << false;
    QTest::newRow("http ipv4-mapped loopback") << "http://[::ffff:127.0.0.1]" << false;
    QTest::newRow("http percent-encoded localhost") << "http://%6Cocalhost" << false;
    QTest::newRow("http localhost with a final dot") << "http://localhost./" << false;
    // https accepts any host, so the 127.1 spelling rejected for http passes here.
    QTest::newRow("https 127.1, any host") << "https://127.1" << true;
    QTest::newRow("further path") << "https://relay.example.com/api" << false;
    // Even an empty query marker fails, so the check must tell an empty query apart from none.
    QTest::newRow("empty query") << "https://relay.example.com/?" << false;
    QTest::newRow("query") << "https://relay.example.com?a=1" << false;
    QTest::newRow("fragment") << "https://relay.example.com#x" << false;
    QTest::newRow("user") << "https://me@relay.example.com" << false;
    // An empty user part before @ is rejected just like a named user.
    QTest::newRow("empty user") << "https://@relay.example.com" << false;
    QTest::newRow("user and password") << "https://me:pw@relay.example.com" << false;
    QTest::newRow("no scheme") << "relay.example.com" << false;
    QTest::newRow("other scheme") << "ftp://relay.example.com" << false;
    QTest::newRow("no host") << "https://" << false;
    // No trimming happens here, unlike validated(), which strips whitespace first.
    QTest::newRow("surrounding space") << " https://relay.example.com" << false;
    QTest::newRow("empty") << "" << false;
}

void HostConfigurationTest::relayEndpoint()
{
    QFETCH(QString, text);
    QFETCH(bool, accepted);
    try {
        // The return value is ignored; only whether the call throws matters.
        HostConfiguration::relayEndpoint(text);
        QVERIFY2(accepted, "accepted a URL that must be rejected");
    } catch (const AppError &error) {
        QVERIFY2(!accepted, "rejected a URL that must be accepted");
        // Every rejection carries the same fixed message, compared character for character.
        QCOMPARE(error.message(), QStringLiteral("中继地址须为 HTTPS 根地址，本机测试可用回环 HTTP。"));
    }
}

void HostConfigurationTest::accountOrigin_data()
{
    // QVariant is used so that an invalid variant can stand for no override, kept apart from an
    // empty string.
    QTest::addColumn<QVariant>("override");
    QTest::addColumn<QString>("origin");
    QTest::addColumn<QString>("keychainService");
    const QString official = HostConfiguration::officialRelayURL();
    // The expected keychain service for the official relay is this prefix followed by the official
    // URL's host.
    const QString officialService = QStringLiteral("com.veltrano.macos.account.") + QUrl(official).host();
    QTest::newRow("unset") << QVariant() << official << officialService;
    // Only an http loopback override is honoured; an https host falls back to the official URL.
    QTest::newRow("https but not loopback")
        << QVariant(QStringLiteral("https://other.example")) << official << officialService;
    QTest::newRow("rejected") << QVariant(QStringLiteral("http://localhost:8080/path")) << official
                              << officialService;
    QTest::newRow("empty") << QVariant(QString()) << official << officialService;
    // Adds a row whose override must be ignored in favour of the official origin and service.
    const auto ignored = [&](const char *tag, const char *text) {
        QTest::newRow(tag) << QVariant(QString::fromLatin1(text)) << official << officialService;
    };
    ignored("127.1", "http://127.1:8080");
    ignored("2130706433", "http://2130706433:8080");
    ignored("0x7f.0.0.1", "http://0x7f.0.0.1:8080");
    ignored("spelled-out ipv6 loopback", "http://[0:0:0:0:0:0:0:1]:8080");
    ignored("https 127.1", "https://127.1:8443");
    // A loopback override is normalised by dropping the trailing slash. Its keychain service
    // inserts "developer." followed by the whole origin instead of only the host.
    QTest::newRow("ipv6 loopback") << QVariant(QStringLiteral("http://[::1]:8080/"))
                                   << QStringLiteral("http://[::1]:8080")
                                   << QStringLiteral(
                                          "com.veltrano.macos.account.developer.http://[::1]:8080");
    QTest::newRow("loopback with port and slash")
        << QVariant(QStringLiteral("http://localhost:8080/")) << QStringLiteral("http://localhost:8080")
        << QStringLiteral("com.veltrano.macos.account.developer.http://localhost:8080");
}

void HostConfigurationTest::accountOrigin()
{
    QFETCH(QVariant, override);
    QFETCH(QString, origin);
    QFETCH(QString, keychainService);
    const std::optional<QString> value =
        override.isValid() ? std::optional(override.toString()) : std::nullopt;
    const QString resolved = HostConfiguration::resolveAccountRelayURL(value);
    QCOMPARE(resolved, origin);
    QCOMPARE(HostConfiguration::keychainService(resolved), keychainService);
}

void HostConfigurationTest::validated()
{
    HostConfiguration record = bound();
    // Leading spaces and a trailing newline must be trimmed away by validated().
    record.relayUrl = QStringLiteral("  ") + record.relayUrl + QStringLiteral("\n");
    record.relayKey = QStringLiteral(" key ");
    // A missing hostKey does not stop validation.
    record.hostKey.reset();
    const HostConfiguration clean = record.validated();
    QCOMPARE(clean.relayUrl, HostConfiguration::accountRelayURL());
    QCOMPARE(clean.relayKey, QStringLiteral("key"));

    // Takes the record by value and returns true only for an AppError with the sign-in message. A
    // record that validates gives false, and any other exception escapes.
    const auto rejects = [](HostConfiguration r) {
        try {
            r.validated();
            return false;
        } catch (const AppError &error) {
            return error.message() == QStringLiteral("请先在此 Mac 登录 Veltrano。");
        }
    };
    HostConfiguration r = bound();
    // An empty token fails like a missing one.
    r.hostToken = QString();
    QVERIFY(rejects(r));
    r = bound();
    r.hostId = QStringLiteral("not-a-uuid");
    QVERIFY(rejects(r));
    r = bound();
    r.accountId.reset();
    QVERIFY(rejects(r));
    r = bound();
    // A relay URL other than the account relay URL is rejected with the same sign-in message.
    r.relayUrl = QStringLiteral("https://elsewhere.example");
    QVERIFY(rejects(r));
    r = bound();
    r.hostId = kUuid.toUpper(); // case does not matter to the parse
    QVERIFY(!rejects(r));
}

void HostConfigurationTest::canStart()
{
    HostConfiguration record = bound();
    // canStart needs accountId to equal the account passed in; nullopt never matches.
    QVERIFY(record.canStart(QStringLiteral("account")));
    QVERIFY(!record.canStart(QStringLiteral("other")));
    QVERIFY(!record.canStart(std::nullopt));
    record.accountId.reset();
    QVERIFY(!record.canStart(QStringLiteral("account")));
    QVERIFY(record.isManaged()); // the token alone still counts
    record.hostToken.reset();
    // isManaged follows hostToken alone, regardless of accountId.
    QVERIFY(!record.isManaged());
}

void HostConfigurationTest::ensureDeviceIdentity_data()
{
    // Each row states whether id and key survive, and whether token, account and relay URL stay
    // unchanged.
    QTest::addColumn<HostConfiguration>("record");
    QTest::addColumn<bool>("sameId");
    QTest::addColumn<bool>("sameKey");
    QTest::addColumn<bool>("bindingKept");

    // A default record gets a new id and key. Its binding fields are empty before and after, so
    // they count as kept.
    QTest::newRow("default record: new identity") << HostConfiguration() << false << false << true;
    HostConfiguration current = bound();
    QTest::newRow("bound for this origin: unchanged") << current << true << true << true;
    // A record with no stored origin is treated as bound for the current one.
    current.accountRelayUrl.reset();
    QTest::newRow("bound, origin not yet recorded: unchanged") << current << true << true << true;

    HostConfiguration other = bound();
    other.accountRelayUrl = QStringLiteral("https://old.example");
    // A different stored origin drops the binding together with both id and key.
    QTest::newRow("bound for another origin: everything dropped") << other << false << false << false;

    HostConfiguration bareId;
    bareId.hostId = kUuid;
    bareId.accountRelayUrl = QStringLiteral("https://old.example");
    // With no key or token, the id alone survives the origin change and only a key is generated.
    QTest::newRow("bare id survives an origin change") << bareId << true << false << true;

    HostConfiguration badId = bound();
    badId.hostId = QStringLiteral("nonsense");
    // An id that is not a UUID is replaced, and the key is renewed with it, while the binding
    // stays.
    QTest::newRow("invalid id replaced") << badId << false << false << true;

    HostConfiguration emptyKey = bound();
    // An empty key string is treated as missing, so it is renewed.
    emptyKey.hostKey = QString();
    QTest::newRow("empty key renewed, id kept") << emptyKey << true << false << true;
}

void HostConfigurationTest::canonicalUuids_data()
{
    // canonicalUuid accepts only 8-4-4-4-12 hexadecimal groups in any case and returns them
    // lower-cased; anything else gives nullopt.
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<QString>>("expected");
    const std::optional<QString> none;
    QTest::newRow("lower") << kUuid << std::optional(kUuid);
    QTest::newRow("upper") << kUuid.toUpper() << std::optional(kUuid);
    QTest::newRow("empty") << QString() << none;
    QTest::newRow("braces") << "{" + kUuid + "}" << none;
    QTest::newRow("no hyphens") << QString(kUuid).remove(u'-') << none;
    QTest::newRow("hyphen moved") << QStringLiteral("2f0c2b1e6-a43-4c43-8b7e-0d2a9c1f4e55") << none;
    QTest::newRow("not hexadecimal") << QStringLiteral("2f0c2b1g-6a43-4c43-8b7e-0d2a9c1f4e55") << none;
    QTest::newRow("one short") << kUuid.chopped(1) << none;
    // No trimming is done, so a trailing line feed rejects the text.
    QTest::newRow("line feed after") << kUuid + "\n" << none;
    // Only ASCII hex digits count; a full-width digit is rejected.
    QTest::newRow("full-width digit") << QStringLiteral("２f0c2b1e-6a43-4c43-8b7e-0d2a9c1f4e55") << none;
}

void HostConfigurationTest::canonicalUuids()
{
    QFETCH(QString, text);
    QFETCH(std::optional<QString>, expected);
    QCOMPARE(canonicalUuid(text), expected);
}

void HostConfigurationTest::ensureDeviceIdentity()
{
    QFETCH(HostConfiguration, record);
    QFETCH(bool, sameId);
    QFETCH(bool, sameKey);
    QFETCH(bool, bindingKept);

    const HostConfiguration before = record;
    // Changes record in place and returns the identity it now holds.
    const DeviceIdentity identity = record.ensureDeviceIdentity();

    QCOMPARE(record.hostId, std::optional(identity.id));
    QCOMPARE(record.hostKey, std::optional(identity.key));
    // After the call the record is always stamped with the current account relay URL.
    QCOMPARE(record.accountRelayUrl, std::optional(HostConfiguration::accountRelayURL()));
    QCOMPARE(canonicalUuid(identity.id), std::optional(identity.id)); // a lower-case UUID
    QVERIFY(isDeviceKey(identity.key));
    // value_or(QString()) makes an absent id compare unequal to the generated one, so absent
    // counts as changed.
    QCOMPARE(identity.id == before.hostId.value_or(QString()), sameId);
    QCOMPARE(identity.key == before.hostKey.value_or(QString()), sameKey);
    QCOMPARE(record.hostToken == before.hostToken && record.accountId == before.accountId &&
                 record.relayUrl == before.relayUrl,
             bindingKept);
    // When the binding is dropped, token and account become absent, and both relay fields are
    // emptied.
    if (!bindingKept) {
        QVERIFY(!record.hostToken && !record.accountId);
        QVERIFY(record.relayUrl.isEmpty() && record.relayKey.isEmpty());
    }

    // Asking again changes nothing.
    const HostConfiguration settled = record;
    // A second call must return the same identity and leave the record equal to the settled copy.
    QCOMPARE(record.ensureDeviceIdentity(), identity);
    QVERIFY(record == settled);
}

void HostConfigurationTest::adoptingAccountKeepsKeyAndValidates()
{
    HostConfiguration record;
    const DeviceIdentity identity = record.ensureDeviceIdentity();
    // A non-empty relay key lets the test show that adoption clears it.
    record.relayKey = QStringLiteral("old");
    const HostConfiguration adopted =
        record.adoptingAccount(QStringLiteral("acc"), identity.id, QStringLiteral("tok"));
    QCOMPARE(adopted.relayUrl, HostConfiguration::accountRelayURL());
    QCOMPARE(adopted.relayKey, QString());
    QCOMPARE(adopted.hostKey, std::optional(identity.key));
    QVERIFY(adopted.canStart(QStringLiteral("acc")));
    // An empty token is refused with AppError.
    QVERIFY_THROWS_EXCEPTION(AppError, record.adoptingAccount(QStringLiteral("acc"), identity.id, QString()));
    QCOMPARE(record.relayKey, QStringLiteral("old")); // unchanged on failure
}

void HostConfigurationTest::appErrorDescriptionIsTheMessage()
{
    // errorDescription(), describe() and what() must all yield the message unchanged.
    const AppError error(QStringLiteral("无法读取本机服务设置。"));
    QCOMPARE(error.errorDescription(), QStringLiteral("无法读取本机服务设置。"));
    QCOMPARE(describe(error), QStringLiteral("无法读取本机服务设置。"));
    // what() returns UTF-8 bytes, so fromUtf8 is needed to compare with the Chinese text.
    QCOMPARE(QString::fromUtf8(error.what()), QStringLiteral("无法读取本机服务设置。"));
}

// Runs without a QApplication, since no slot needs an event loop; the .moc include supplies the
// meta-object for the class defined in this file.
QTEST_APPLESS_MAIN(HostConfigurationTest)
#include "tst_host_configuration.moc"
