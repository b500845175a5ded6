/*
 * Tests readPropertyList on XML property lists and the Bundle class built on it. plist() wraps a
 * body in the XML declaration, DOCTYPE and plist element, so each test writes only the value.
 * Parsed values come back as QVariant maps, lists, strings, qint64, doubles, booleans and byte
 * arrays, and malformed or too deeply nested input throws SystemError. Bundle reads
 * Contents/Info.plist for its identifier, executable and info values and looks up resources by
 * name, while containingBundlePath finds the .app directory above an executable.
 */
#include "platform/Bundle.h"
#include "platform/Errors.h"
#include "platform/PropertyList.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

using namespace veltrano;

namespace {
// A property list is valid only when the body is exactly one value.
QByteArray plist(const QByteArray &body)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n" +
           body + "\n</plist>\n";
}
} // namespace

class PropertyListTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void readsEveryType();
    void rejectsMalformed_data();
    void rejectsMalformed();
    void readsNestingOfRealFiles();
    void bundleAnswersFromInfoPlist();
    void builtBundleCarriesBuildSettings();
    void containingBundle_data();
    void containingBundle();
};

void PropertyListTest::readsEveryType()
{
    // One dictionary with a key for each type; the string holds non-ASCII text and an &amp; entity
    // that must come out as a plain '&'.
    const QVariant value =
        readPropertyList(plist("<dict>\n"
                               "  <key>s</key><string>Veltrano 启动器 &amp; co</string>\n"
                               "  <key>i</key><integer>-42</integer>\n"
                               "  <key>r</key><real>2.5</real>\n"
                               "  <key>t</key><true/>\n"
                               "  <key>f</key><false/>\n"
                               "  <key>a</key><array><string>x</string><integer>7</integer></array>\n"
                               "  <key>e</key><string></string>\n"
                               "  <key>d</key><data>AAEC</data>\n"
                               "  <key>n</key><dict><key>k</key><string>v</string></dict>\n"
                               "</dict>"));
    const QVariantMap map = value.toMap();
    QCOMPARE(map.value(QStringLiteral("s")), QVariant(QStringLiteral("Veltrano 启动器 & co")));
    // Integers come back as qint64, and QVariant comparison checks the type as well as the value.
    QCOMPARE(map.value(QStringLiteral("i")), QVariant(qint64(-42)));
    QCOMPARE(map.value(QStringLiteral("r")), QVariant(2.5));
    QCOMPARE(map.value(QStringLiteral("t")), QVariant(true));
    QCOMPARE(map.value(QStringLiteral("f")), QVariant(false));
    QCOMPARE(map.value(QStringLiteral("a")), QVariant(QVariantList{QStringLiteral("x"), qint64(7)}));
    // An empty <string> gives an empty QString, not a missing value.
    QCOMPARE(map.value(QStringLiteral("e")), QVariant(QString()));
    // <data> is base64: "AAEC" decodes to the three bytes 0, 1 and 2.
    QCOMPARE(map.value(QStringLiteral("d")), QVariant(QByteArray("\x00\x01\x02", 3)));
    QCOMPARE(map.value(QStringLiteral("n")).toMap().value(QStringLiteral("k")),
             QVariant(QStringLiteral("v")));
}

void PropertyListTest::rejectsMalformed_data()
{
    // Each row is invalid for a single reason, and every one must throw SystemError.
    QTest::addColumn<QByteArray>("xml");
    QTest::newRow("not xml") << QByteArray("CFBundleVersion=1");
    QTest::newRow("no plist element") << QByteArray("<dict></dict>");
    QTest::newRow("key without value") << plist("<dict><key>a</key></dict>");
    QTest::newRow("value without key") << plist("<dict><string>a</string></dict>");
    QTest::newRow("bad integer") << plist("<integer>12a</integer>");
    QTest::newRow("unknown element") << plist("<color>red</color>");
    QTest::newRow("unclosed") << plist("<dict><key>a</key><string>b</string>");
    // The plist element holds exactly one value, so a second one is an error.
    QTest::newRow("two top values") << plist("<true/><false/>");
    // Closed properly: only the depth is wrong, and it must not cost the stack.
    QTest::newRow("5,000 nested arrays")
        << plist(QByteArray("<array>").repeated(5000) + QByteArray("</array>").repeated(5000));
    QTest::newRow("5,000 nested dictionaries") << plist(QByteArray("<dict><key>k</key>").repeated(5000) +
                                                        "<true/>" + QByteArray("</dict>").repeated(5000));
}

void PropertyListTest::rejectsMalformed()
{
    QFETCH(QByteArray, xml);
    // QVERIFY_THROWS_EXCEPTION also fails when no exception or one of another type escapes.
    QVERIFY_THROWS_EXCEPTION(SystemError, readPropertyList(xml));
}

void PropertyListTest::readsNestingOfRealFiles()
{
    QVariant value = readPropertyList(plist(QByteArray("<array>").repeated(100) + "<string>deep</string>" +
                                            QByteArray("</array>").repeated(100)));
    // Unwraps one array per level; a missing level gives an invalid QVariant and the final
    // comparison fails.
    for (int level = 0; level < 100; ++level)
        value = value.toList().value(0);
    QCOMPARE(value, QVariant(QStringLiteral("deep")));
}

void PropertyListTest::bundleAnswersFromInfoPlist()
{
    QTemporaryDir root;
    const QString path = root.filePath(QStringLiteral("Fake.app"));
    // Resources/host holds main.mjs, found below by name, extension and subdirectory.
    QVERIFY(QDir().mkpath(path + QStringLiteral("/Contents/Resources/host")));
    test::writeFile(path + QStringLiteral("/Contents/Info.plist"),
                    plist("<dict><key>CFBundleIdentifier</key><string>com.example.fake</string>"
                          "<key>CFBundleExecutable</key><string>Fake</string>"
                          "<key>CFBundleVersion</key><integer>3</integer></dict>"));
    test::writeFile(path + QStringLiteral("/Contents/Resources/host/main.mjs"), "");

    const Bundle bundle(path);
    QCOMPARE(bundle.identifier(), std::optional<QString>(QStringLiteral("com.example.fake")));
    // The executable path is Contents/MacOS joined with the CFBundleExecutable value.
    QCOMPARE(bundle.executablePath(), std::optional<QString>(path + QStringLiteral("/Contents/MacOS/Fake")));
    // CFBundleVersion is an <integer> here, and infoString returns nullopt rather than converting
    // it.
    QCOMPARE(bundle.infoString(QStringLiteral("CFBundleVersion")), std::nullopt); // not a string
    QCOMPARE(bundle.resourcePath(QStringLiteral("main"), QStringLiteral("mjs"), QStringLiteral("host")),
             std::optional<QString>(path + QStringLiteral("/Contents/Resources/host/main.mjs")));
    // A file that does not exist gives nullopt.
    QCOMPARE(bundle.resourcePath(QStringLiteral("missing"), QStringLiteral("mjs"), QStringLiteral("host")),
             std::nullopt);

    // A damaged Info.plist leaves a bundle without information rather than failing.
    test::writeFile(path + QStringLiteral("/Contents/Info.plist"), "<plist><dict><key>x</key>");
    // A Bundle read from a damaged Info.plist has empty info() instead of throwing.
    QVERIFY(Bundle(path).info().isEmpty());
}

void PropertyListTest::builtBundleCarriesBuildSettings()
{
    // test::bundlePath() is the built application bundle, whose Info.plist carries values from the
    // build.
    const Bundle bundle(test::bundlePath());
    QCOMPARE(bundle.identifier(), std::optional<QString>(QStringLiteral("com.veltrano.macos")));
    bool ok = false;
    // value_or(QString()) turns a missing version into a failed parse, caught by ok; the version
    // must be a non-negative integer.
    QVERIFY(bundle.infoString(QStringLiteral("CFBundleVersion")).value_or(QString()).toLongLong(&ok) >= 0);
    QVERIFY(ok);
    QVERIFY(bundle.infoString(QStringLiteral("CFBundleShortVersionString")).has_value());
    // The handoff flag must be stored as a boolean, not as a string.
    QVERIFY(bundle.infoValue(QStringLiteral("VeltranoCodexDesktopHandoffEnabled")).typeId() ==
            QMetaType::Bool);
}

void PropertyListTest::containingBundle_data()
{
    QTest::addColumn<QString>("executable");
    QTest::addColumn<QString>("bundle");
    QTest::newRow("main executable") << "/opt/Veltrano.app/Contents/MacOS/Veltrano"
                                     << "/opt/Veltrano.app";
    // The nearest .app above the executable wins, so a helper bundle nested in another resolves to
    // itself.
    QTest::newRow("helper bundle") << "/opt/Veltrano.app/Contents/Helpers/L.app/Contents/MacOS/L"
                                   << "/opt/Veltrano.app/Contents/Helpers/L.app";
    QTest::newRow("plain directory") << "/usr/bin/node"
                                     << "";
    // A directory laid out like a bundle but not ending in ".app" is not a bundle.
    QTest::newRow("not an app folder") << "/opt/Veltrano/Contents/MacOS/Veltrano"
                                       << "";
}

void PropertyListTest::containingBundle()
{
    QFETCH(QString, executable);
    QFETCH(QString, bundle);
    // value_or maps nullopt to an empty string, which is what the rows without a bundle expect.
    QCOMPARE(Bundle::containingBundlePath(executable).value_or(QString()), bundle);
}

QTEST_APPLESS_MAIN(PropertyListTest)
#include "tst_property_list.moc"
