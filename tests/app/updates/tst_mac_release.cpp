/*
 * Tests how `MacRelease::cached` reads and checks an update manifest, and how MacUpdateController
 * starts from a cached one. `manifest()` builds a valid baseline for code 42 and name 1.4.2, and
 * the validation table changes one member at a time. Each row expects one of three results:
 * accepted, rejected as invalid with AppError, or rejected as undecodable with SystemError in the
 * decoding domain. Other tests check how the relay string sets the package URL's origin, that
 * `cacheData` reads back to an equal release, how build numbers parse, and the controller's first
 * state built from a cache stored in UserDefaults.
 */
#include "app/updates/core/MacUpdateController.h"
#include "app/updates/types/MacRelease.h"
#include "platform/Errors.h"
#include "platform/UserDefaults.h"
#include "shared/AppError.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

using namespace veltrano;

namespace {

// Every valid row expects the package URL to take its scheme and host from this relay.
const QString kRelay = QStringLiteral("https://updates.example");
// 64 hex digits in mixed case; valid rows expect the release to hold them lowercased.
const QString kDigest = QStringLiteral("ABCDEF0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789");

// The download path embeds both the code and the name, so any call with other values still yields
// a matching URL; rows that need a mismatch override it through `with`.
QJsonObject manifest(qint64 code = 42, const QString &name = QStringLiteral("1.4.2"))
{
    return {
        {QStringLiteral("versionCode"), code},
        {QStringLiteral("versionName"), name},
        {QStringLiteral("size"), 1024},
        {QStringLiteral("sha256"), kDigest},
        {QStringLiteral("downloadUrl"),
         QStringLiteral("/veltrano/updates/macos/files/%1/Veltrano-macos-%2.zip").arg(code).arg(name)},
    };
}

// Compact JSON bytes, the form `cached` takes.
QByteArray bytes(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// `valid` means accepted, `invalid` an AppError, `decoding` a SystemError in `kDecodingDomain`.
enum class Outcome { valid, invalid, decoding };

} // namespace

// Lets Outcome be stored in a QTest data column.
Q_DECLARE_METATYPE(Outcome)

class MacReleaseTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void validation_data()
    {
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<Outcome>("outcome");
        // An undefined value removes the key from the baseline; any other value inserts it or
        // replaces the existing one.
        auto with = [](const QString &key, const QJsonValue &value, qint64 code = 42,
                       const QString &name = QStringLiteral("1.4.2")) {
            QJsonObject object = manifest(code, name);
            if (value.isUndefined())
                object.remove(key);
            else
                object.insert(key, value);
            return bytes(object);
        };
        const QString min = QStringLiteral("minimumSupportedVersionCode");
        QTest::newRow("plain") << bytes(manifest()) << Outcome::valid;
        // The minimum may equal the code but not exceed it; null, zero and negative values are
        // also invalid, while a value of the wrong JSON type is a decoding failure.
        QTest::newRow("minimum equal to code") << with(min, 42) << Outcome::valid;
        QTest::newRow("minimum null") << with(min, QJsonValue::Null) << Outcome::invalid;
        QTest::newRow("minimum zero") << with(min, 0) << Outcome::invalid;
        QTest::newRow("minimum negative") << with(min, -1) << Outcome::invalid;
        QTest::newRow("minimum above code") << with(min, 43) << Outcome::invalid;
        QTest::newRow("minimum a string") << with(min, QStringLiteral("7")) << Outcome::decoding;
        // The code must lie in 1..2147483647, the largest 32-bit signed value; one more is invalid
        // rather than undecodable.
        QTest::newRow("code 0") << bytes(manifest(0)) << Outcome::invalid;
        QTest::newRow("code 2147483648") << bytes(manifest(2147483648LL)) << Outcome::invalid;
        QTest::newRow("code 2147483647") << bytes(manifest(2147483647LL)) << Outcome::valid;
        // A fractional code and a missing code both fail as decoding, not as invalid values.
        QTest::newRow("code a fraction") << with(QStringLiteral("versionCode"), 4.5) << Outcome::decoding;
        QTest::newRow("code missing")
            << with(QStringLiteral("versionCode"), QJsonValue::Undefined) << Outcome::decoding;
        // A name of 64 characters is accepted, 65 rejected.
        QTest::newRow("name of 64") << bytes(manifest(42, QString(64, QLatin1Char('a')))) << Outcome::valid;
        QTest::newRow("name of 65") << bytes(manifest(42, QString(65, QLatin1Char('a')))) << Outcome::invalid;
        // Names beginning with a dot or plus, or containing a space, a slash or a non-ASCII digit,
        // are rejected.
        QTest::newRow("name starts with a dot")
            << bytes(manifest(42, QStringLiteral(".1"))) << Outcome::invalid;
        QTest::newRow("name starts with a plus")
            << bytes(manifest(42, QStringLiteral("+1"))) << Outcome::invalid;
        QTest::newRow("name with a space") << bytes(manifest(42, QStringLiteral("1 2"))) << Outcome::invalid;
        QTest::newRow("name with a slash") << bytes(manifest(42, QStringLiteral("1/2"))) << Outcome::invalid;
        QTest::newRow("name with a full-width digit")
            << bytes(manifest(42, QStringLiteral("１"))) << Outcome::invalid;
        // 268435456 bytes (256 MiB) is the largest size accepted; 268435457 and 0 are rejected.
        QTest::newRow("size at the limit") << with(QStringLiteral("size"), 268435456) << Outcome::valid;
        QTest::newRow("size over the limit") << with(QStringLiteral("size"), 268435457) << Outcome::invalid;
        QTest::newRow("size zero") << with(QStringLiteral("size"), 0) << Outcome::invalid;
        // The digest must be exactly 64 hex characters; 63, 65 and non-hex letters are rejected.
        QTest::newRow("digest of 63") << with(QStringLiteral("sha256"), kDigest.left(63)) << Outcome::invalid;
        QTest::newRow("digest of 65")
            << with(QStringLiteral("sha256"), kDigest + QLatin1Char('0')) << Outcome::invalid;
        QTest::newRow("digest not hex")
            << with(QStringLiteral("sha256"), QString(64, QLatin1Char('g'))) << Outcome::invalid;
        // The download URL must be a path alone: a full URL, a `files/<code>` segment other than
        // the versionCode (41 against 42), or a query is rejected.
        QTest::newRow("absolute download")
            << with(QStringLiteral("downloadUrl"),
                    QStringLiteral(
                        "https://updates.example/veltrano/updates/macos/files/42/Veltrano-macos-1.4.2.zip"))
            << Outcome::invalid;
        QTest::newRow("other version in download")
            << with(QStringLiteral("downloadUrl"),
                    QStringLiteral("/veltrano/updates/macos/files/41/Veltrano-macos-1.4.2.zip"))
            << Outcome::invalid;
        QTest::newRow("query in download")
            << with(QStringLiteral("downloadUrl"),
                    QStringLiteral("/veltrano/updates/macos/files/42/Veltrano-macos-1.4.2.zip?x=1"))
            << Outcome::invalid;
        // A top-level array and broken JSON both fail as decoding.
        QTest::newRow("not an object") << QByteArray("[1]") << Outcome::decoding;
        QTest::newRow("not JSON") << QByteArray("{") << Outcome::decoding;
    }
    void validation()
    {
        QFETCH(QByteArray, data);
        QFETCH(Outcome, outcome);
        // Only the branch that actually runs checks the outcome column, so a row expected to be
        // valid fails in whichever catch its exception reaches; an exception of any other type
        // escapes and fails the test.
        try {
            const MacRelease release = MacRelease::cached(data, kRelay);
            QCOMPARE(outcome, Outcome::valid);
            // The stored digest is lowercased even though the manifest mixes cases.
            QCOMPARE(release.sha256, kDigest.toLower());
            QCOMPARE(release.url.scheme(), QStringLiteral("https"));
            QCOMPARE(release.url.host(), QStringLiteral("updates.example"));
            QVERIFY(release.url.path().startsWith(QStringLiteral("/veltrano/updates/macos/files/")));
        } catch (const AppError &error) {
            QCOMPARE(outcome, Outcome::invalid);
            QCOMPARE(error.message(), QStringLiteral("更新信息无效，请稍后重试。"));
        } catch (const SystemError &error) {
            QCOMPARE(outcome, Outcome::decoding);
            QCOMPARE(error.domain(), kDecodingDomain);
        }
    }

    void relayDecidesTheOrigin()
    {
        QJsonObject object = manifest();
        object.insert(QStringLiteral("minimumSupportedVersionCode"), 40);
        const MacRelease release =
            MacRelease::cached(bytes(object), QStringLiteral("  https://updates.example:8443/\n"));
        QCOMPARE(
            release.url.toString(),
            QStringLiteral(
                "https://updates.example:8443/veltrano/updates/macos/files/42/Veltrano-macos-1.4.2.zip"));
        // The optional minimum is carried into the release.
        QVERIFY(release.minimumSupportedVersionCode == 40);
        // Nothing left after trimming: the default account origin.
        const MacRelease fallback = MacRelease::cached(bytes(manifest()), QStringLiteral(" \n"));
        // `VELTRANO_DEFAULT_ORIGIN` is a build-time definition; only the host is compared.
        QCOMPARE(fallback.url.host(), QUrl(QStringLiteral(VELTRANO_DEFAULT_ORIGIN)).host());
    }

    void cacheRoundTrip()
    {
        QJsonObject object = manifest();
        object.insert(QStringLiteral("minimumSupportedVersionCode"), 41);
        const MacRelease release = MacRelease::cached(bytes(object), kRelay);
        // `cacheData` returns an optional; the text it holds escapes each slash as `\/`.
        const auto data = release.cacheData();
        QVERIFY(data);
        QVERIFY(data->contains("\\/veltrano\\/updates"));
        // Reading the cached text back with the same relay gives an equal release.
        QVERIFY(MacRelease::cached(*data, kRelay) == release);
        // The relay is checked again on every read, so the same cache under an ftp relay is
        // rejected.
        QVERIFY_THROWS_EXCEPTION(AppError,
                                 MacRelease::cached(*data, QStringLiteral("ftp://updates.example")));

        const MacRelease plain = MacRelease::cached(bytes(manifest()), kRelay);
        // A release without a minimum writes no minimum key into its cache.
        QVERIFY(!plain.cacheData()->contains("minimumSupportedVersionCode"));
    }

    // Only an optional single sign followed by ASCII digits, within qint64, parses; anything else
    // gives no value.
    void buildNumbers_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<qint64>>("expected");
        QTest::newRow("digits") << QStringLiteral("12") << std::optional<qint64>(12);
        QTest::newRow("plus") << QStringLiteral("+12") << std::optional<qint64>(12);
        QTest::newRow("minus") << QStringLiteral("-3") << std::optional<qint64>(-3);
        QTest::newRow("dotted") << QStringLiteral("1.2") << std::optional<qint64>();
        QTest::newRow("space") << QStringLiteral(" 1") << std::optional<qint64>();
        QTest::newRow("two signs") << QStringLiteral("+-1") << std::optional<qint64>();
        QTest::newRow("empty") << QString() << std::optional<qint64>();
        // One past the largest qint64, so it does not fit.
        QTest::newRow("too large") << QStringLiteral("9223372036854775808") << std::optional<qint64>();
        QTest::newRow("full-width") << QStringLiteral("１２") << std::optional<qint64>();
        QTest::newRow("sign alone") << QStringLiteral("-") << std::optional<qint64>();
        // Nothing may follow the digits, not even a line feed.
        QTest::newRow("line feed after") << QStringLiteral("12\n") << std::optional<qint64>();
        QTest::newRow("Arabic-Indic") << QStringLiteral("١٢") << std::optional<qint64>();
    }
    void buildNumbers()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<qint64>, expected);
        QVERIFY(MacUpdateController::parseBuildNumber(text) == expected);
    }

    void controllerStartsFromTheCache_data()
    {
        QTest::addColumn<std::optional<qint64>>("installed");
        QTest::addColumn<std::optional<qint64>>("minimum");
        // The cache is always built for `kRelay` and then stored under this relay's key.
        QTest::addColumn<QString>("storedFor"); // the relay whose key holds the cache
        QTest::addColumn<QString>("relay");     // the controller's
        QTest::addColumn<bool>("available");
        QTest::addColumn<bool>("required");
        const auto none = std::optional<qint64>();
        // Available when the installed build is below 42; required when it is also below the
        // minimum: 30 against 40 is required, 40 against 40 is not.
        QTest::newRow("below the minimum")
            << std::optional<qint64>(30) << std::optional<qint64>(40) << kRelay << kRelay << true << true;
        QTest::newRow("at the minimum")
            << std::optional<qint64>(40) << std::optional<qint64>(40) << kRelay << kRelay << true << false;
        QTest::newRow("no minimum") << std::optional<qint64>(30) << none << kRelay << kRelay << true << false;
        // At build 42 the cached release is no newer, so nothing is offered.
        QTest::newRow("already current")
            << std::optional<qint64>(42) << std::optional<qint64>(40) << kRelay << kRelay << false << false;
        // With no known installed build, no release is offered.
        QTest::newRow("installed unknown")
            << none << std::optional<qint64>(40) << kRelay << kRelay << false << false;
        // A valid origin of its own: the cache of the other relay is not its cache.
        QTest::newRow("cache of another origin")
            << std::optional<qint64>(30) << std::optional<qint64>(40) << kRelay
            << QStringLiteral("https://updates.example:8443") << false << false;
        // A plain-http relay that is not loopback: the cache stored under it is ignored.
        QTest::newRow("cache under a relay no longer accepted")
            << std::optional<qint64>(30) << std::optional<qint64>(40) << QStringLiteral("http://example.net")
            << QStringLiteral("http://example.net") << false << false;
    }
    void controllerStartsFromTheCache()
    {
        QFETCH(std::optional<qint64>, installed);
        QFETCH(std::optional<qint64>, minimum);
        QFETCH(QString, storedFor);
        QFETCH(QString, relay);
        QFETCH(bool, available);
        QFETCH(bool, required);
        QTemporaryDir directory;
        UserDefaults defaults(directory.filePath(QStringLiteral("defaults.json")));
        QJsonObject object = manifest();
        if (minimum)
            object.insert(QStringLiteral("minimumSupportedVersionCode"), *minimum);
        const auto cache = MacRelease::cached(bytes(object), kRelay).cacheData();
        // The key is the fixed prefix followed by the relay string exactly as given.
        defaults.setData(QStringLiteral("Veltrano.update.macos.") + storedFor, *cache);
        // The `.seen` value marks which release code the user has already seen.
        defaults.setInteger(QStringLiteral("Veltrano.update.macos.") + storedFor + QStringLiteral(".seen"),
                            7);

        // Arguments are the relay, the defaults, the installed build and the version text.
        MacUpdateController controller(relay, defaults, installed, QStringLiteral("1.0"));
        QCOMPARE(controller.available().has_value(), available);
        // The starting state follows from whether a release is available: available or idle.
        QCOMPARE(controller.state().kind(), available ? MacUpdateController::State::Kind::available
                                                      : MacUpdateController::State::Kind::idle);
        QCOMPARE(controller.isRequired(), required);
        QCOMPARE(controller.unread(), available); // seen is 7, the release 42
        // A cache that does not validate, or is another relay's, stays where it is.
        QVERIFY(defaults.dataValue(QStringLiteral("Veltrano.update.macos.") + storedFor));
    }

    // With an empty store, the controller starts idle, not required and not waiting, and reports
    // the version text it was given unchanged.
    void controllerWithoutCache()
    {
        QTemporaryDir directory;
        UserDefaults defaults(directory.filePath(QStringLiteral("defaults.json")));
        MacUpdateController controller(kRelay, defaults, 5, QStringLiteral("未知"));
        QVERIFY(controller.state() == MacUpdateController::State::idle());
        QVERIFY(!controller.isRequired());
        QVERIFY(!controller.isWaiting());
        QCOMPARE(controller.version(), QStringLiteral("未知"));
    }
};

// Runs with a QCoreApplication only, since nothing here needs a GUI.
QTEST_GUILESS_MAIN(MacReleaseTest)
#include "tst_mac_release.moc"
