/*
 * Tests XdgLoginItem, which starts the program at login through a desktop entry in
 * `.config/autostart` under a throwaway home folder. Every test builds its item through `item()`,
 * which passes the temporary home, a fixed entry name, the executable path and a callback that
 * records each folder the item asks to open, so `openSettings` can be checked without a desktop.
 * `init` runs before every test and makes a fresh home holding a real executable whose path
 * contains quotes, dollar, percent, backtick and backslash, so every entry written must survive
 * Exec quoting. The table tests cover the quoting pair `execArgument` and `execProgram`; the rest
 * drive `registerItem`, `unregisterItem` and `status` against the files on disk.
 */
#include "app/shell/core/LoginStartup.h"
#include "platform/Errors.h"
#include "platform/XdgLoginItem.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace veltrano;
using Status = LoginItem::Status;

// Lets QTest data columns hold `std::optional<QString>`, which the `execProgram` table needs for
// its "no program" rows.
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// `entryPath()` spells out the same name with `.desktop` appended, so the two must change
// together.
const QString kEntryName = QStringLiteral("com.veltrano.macos");

// An executable file at `path`.
void writeExecutable(const QString &path)
{
    // The executable's parent folders do not exist in a fresh temporary home, so they are made
    // first; a failed QVERIFY returns from this helper only, not from the calling test.
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    test::writeFile(path, "#!/bin/sh\n");
    // Owner read, write and execute only; `status` reports notFound for an executable path that
    // does not exist, so the file must really be there.
    QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// Builds a minimal entry by hand for files the item did not write itself; `extra` lines such as
// `Hidden=true` go after the Exec line.
QByteArray entryWithExec(const QByteArray &exec, const QByteArray &extra = {})
{
    return "[Desktop Entry]\nType=Application\nName=Veltrano\nExec=" + exec + "\n" + extra;
}

} // namespace

class XdgLoginItemTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_home;
    QString m_executable;
    QList<QUrl> m_opened;

    // Each call builds a new item; the callback captures `this`, so an item must not be used after
    // the test object is gone.
    XdgLoginItem item(std::optional<QString> executable)
    {
        return XdgLoginItem(m_home->path(), kEntryName, std::move(executable),
                            [this](const QUrl &folder) { m_opened.append(folder); });
    }
    // Uses the awkward executable path that `init` created.
    XdgLoginItem item() { return item(m_executable); }
    QString entryPath() const
    {
        // Worked out independently of the item, so `enableWritesTheEntry` can check that the
        // item's own `entryPath()` agrees.
        return m_home->filePath(QStringLiteral(".config/autostart/com.veltrano.macos.desktop"));
    }

private Q_SLOTS:
    void init()
    {
        // Replacing the pointer destroys the previous test's QTemporaryDir, and its files with it.
        m_home = std::make_unique<QTemporaryDir>();
        m_opened.clear();
        // A bundle path that needs quoting in an Exec line.
        m_executable = m_home->filePath(
            QStringLiteral("Apps/My \"$HOME\" 100% `x`\\y/Veltrano.app/Contents/MacOS/Veltrano"));
        writeExecutable(m_executable);
    }

    void execArgument_data()
    {
        // `argument` is the program path; `written` is the exact token expected in the Exec line.
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QByteArray>("written");

        QTest::newRow("plain") << "/opt/Veltrano.app/Contents/MacOS/Veltrano"
                               << QByteArray("\"/opt/Veltrano.app/Contents/MacOS/Veltrano\"");
        QTest::newRow("spaces") << "/opt/My Apps/Veltrano" << QByteArray("\"/opt/My Apps/Veltrano\"");
        // Quoted for the Exec rules, then each backslash escaped once more as a string value.
        QTest::newRow("double quote") << "/a\"b" << QByteArray("\"/a\\\\\"b\"");
        QTest::newRow("dollar") << "/a$b" << QByteArray("\"/a\\\\$b\"");
        QTest::newRow("backtick") << "/a`b" << QByteArray("\"/a\\\\`b\"");
        QTest::newRow("backslash") << "/a\\b" << QByteArray("\"/a\\\\\\\\b\"");
        // `%` is doubled so that `/a%u` is not read as the `%u` field code.
        QTest::newRow("percent") << "/a%u" << QByteArray("\"/a%%u\"");
        // Line feed and tab become the two-character escapes `\n` and `\t`, keeping the value on
        // one line of the entry file.
        QTest::newRow("line feed") << "/a\nb" << QByteArray("\"/a\\nb\"");
        QTest::newRow("tab") << "/a\tb" << QByteArray("\"/a\\tb\"");
        // Non-ASCII characters pass through unescaped, as UTF-8 bytes.
        QTest::newRow("Chinese") << "/opt/应用/Veltrano" << QByteArray("\"/opt/应用/Veltrano\"");
    }

    void execArgument()
    {
        QFETCH(QString, argument);
        QFETCH(QByteArray, written);
        // Table row "double quote" traced: `/a"b` is quoted for Exec as `"/a\"b"`, and that
        // backslash is escaped once more, giving `"/a\\"b"`.
        QCOMPARE(XdgLoginItem::execArgument(argument), written);
        // Round trip: with ` --login-item` appended after the quoted token, the parser must stop
        // at the closing quote and undo both escape layers to give the original path back.
        QCOMPARE(XdgLoginItem::execProgram(written + " --login-item"), argument);
    }

    void execProgram_data()
    {
        QTest::addColumn<QByteArray>("exec");
        QTest::addColumn<std::optional<QString>>("program");

        // An unquoted program ends at the first space, so the argument after it is dropped.
        QTest::newRow("unquoted") << QByteArray("/usr/bin/veltrano --login-item")
                                  << std::optional<QString>("/usr/bin/veltrano");
        QTest::newRow("leading spaces") << QByteArray("  veltrano") << std::optional<QString>("veltrano");
        // An empty Exec value and a quote that never closes both give no program at all, rather
        // than the rest of the line.
        QTest::newRow("empty") << QByteArray() << std::optional<QString>();
        QTest::newRow("unterminated quote") << QByteArray("\"/opt/a b") << std::optional<QString>();
    }

    void execProgram()
    {
        QFETCH(QByteArray, exec);
        QFETCH(std::optional<QString>, program);
        QCOMPARE(XdgLoginItem::execProgram(exec), program);
    }

    void enableWritesTheEntry()
    {
        auto loginItem = item();
        // No entry exists yet in the fresh home.
        QCOMPARE(loginItem.status(), Status::notRegistered);
        loginItem.registerItem();

        QCOMPARE(loginItem.entryPath(), entryPath());
        const QByteArray entry = test::readFile(entryPath());
        // The whole file must equal what the static `entryFile` builds, so that builder is the
        // single definition of the entry's content.
        QCOMPARE(entry, XdgLoginItem::entryFile(m_executable));
        QVERIFY(entry.startsWith("[Desktop Entry]\n"));
        QVERIFY(entry.contains("\nType=Application\n"));
        QVERIFY(entry.contains("\nExec=" + XdgLoginItem::execArgument(m_executable) + " --login-item\n"));
        // 0644: writable by the owner, readable by everyone.
        QCOMPARE(test::fileMode(entryPath()), 0644);
        QCOMPARE(loginItem.status(), Status::enabled);
    }

    void enableIsIdempotent()
    {
        auto loginItem = item();
        loginItem.registerItem();
        loginItem.registerItem();
        QCOMPARE(loginItem.status(), Status::enabled);
        // The Hidden flag makes dot-named files show too, so a leftover temporary file from either
        // write would fail this check.
        QCOMPARE(QDir(loginItem.folderPath()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{QStringLiteral("com.veltrano.macos.desktop")});
        QCOMPARE(test::readFile(entryPath()), XdgLoginItem::entryFile(m_executable));
    }

    void disableRemovesTheEntry()
    {
        auto loginItem = item();
        loginItem.registerItem();
        loginItem.unregisterItem();
        // The second call finds nothing to remove and must neither throw nor change the status.
        QVERIFY(!QFile::exists(entryPath()));
        QCOMPARE(loginItem.status(), Status::notRegistered);
        // Nothing left to remove is no failure.
        loginItem.unregisterItem();
        QCOMPARE(loginItem.status(), Status::notRegistered);
    }

    void entryOfAnotherCopy()
    {
        QVERIFY(QDir().mkpath(QFileInfo(entryPath()).path()));
        const QByteArray stale =
            entryWithExec("\"/opt/Other/Veltrano.app/Contents/MacOS/Veltrano\" --login-item");
        test::writeFile(entryPath(), stale);

        auto loginItem = item();
        // The Exec line names another program, so the entry does not count as this item's
        // registration.
        QCOMPARE(loginItem.status(), Status::notRegistered);
        // Not ours to remove.
        loginItem.unregisterItem();
        QCOMPARE(test::readFile(entryPath()), stale);
        // Switching on makes it ours.
        loginItem.registerItem();
        QCOMPARE(loginItem.status(), Status::enabled);
        QCOMPARE(test::readFile(entryPath()), XdgLoginItem::entryFile(m_executable));
    }

    void hiddenEntryIsNotEnabled_data()
    {
        QTest::addColumn<QByteArray>("extra");
        QTest::newRow("Hidden") << QByteArray("Hidden=true\n");
        QTest::newRow("GNOME switch off") << QByteArray("X-GNOME-Autostart-enabled=false\n");
    }

    // An entry that names this very program but is hidden or switched off reads as notRegistered;
    // registering rewrites it without the extra key, so it then reads enabled.
    void hiddenEntryIsNotEnabled()
    {
        QFETCH(QByteArray, extra);
        QVERIFY(QDir().mkpath(QFileInfo(entryPath()).path()));
        test::writeFile(entryPath(), entryWithExec(XdgLoginItem::execArgument(m_executable), extra));
        auto loginItem = item();
        QCOMPARE(loginItem.status(), Status::notRegistered);
        loginItem.registerItem();
        QCOMPARE(loginItem.status(), Status::enabled);
    }

    void withoutExecutableNotFound()
    {
        // Both a missing executable and a path to a file that does not exist give notFound, and
        // registering without one throws SystemError before writing anything.
        QCOMPARE(item(std::nullopt).status(), Status::notFound);
        QCOMPARE(item(m_home->filePath(QStringLiteral("missing"))).status(), Status::notFound);
        QVERIFY_THROWS_EXCEPTION(SystemError, item(std::nullopt).registerItem());
        QVERIFY(!QFile::exists(entryPath()));
    }

    // The folder cannot be made (a file stands in its place, which stops root too).
    void unwritableFolderGivesTheTwoLineError()
    {
        // `.config` is made, but `autostart` is a plain file, so making the entry's folder must
        // fail.
        QVERIFY(QDir().mkpath(m_home->filePath(QStringLiteral(".config"))));
        test::writeFile(m_home->filePath(QStringLiteral(".config/autostart")), "in the way");

        auto loginItem = item();
        // LoginStartup wraps the item and turns the thrown failure into `error()` instead of
        // letting it escape `setEnabled`.
        LoginStartup startup(loginItem);
        startup.setEnabled(true);

        QVERIFY(startup.error());
        // The message has exactly two lines: a fixed first line, and a second that starts with a
        // fixed prefix followed by the detail; QVERIFY2 prints that second line if it does not
        // match.
        const QStringList lines = startup.error()->split(u'\n');
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines[0], QStringLiteral("无法更改登录启动设置。"));
        QVERIFY2(lines[1].startsWith(QStringLiteral("无法写入自动启动项")), qPrintable(lines[1]));
        // A failed switch leaves the setting off.
        QVERIFY(!startup.isEnabled());
    }

    void openSettingsOpensTheFolder()
    {
        auto loginItem = item();
        loginItem.openSettings();
        // Exactly one folder is handed to the callback, as a local-file URL; the folder exists
        // afterwards even though nothing was registered, so `openSettings` creates it.
        QCOMPARE(m_opened, QList<QUrl>{QUrl::fromLocalFile(loginItem.folderPath())});
        QVERIFY(QFileInfo(loginItem.folderPath()).isDir());
    }

    // The test program lies outside any bundle.
    void mainBundleOutsideABundle() { QCOMPARE(XdgLoginItem::forMainBundle({}).status(), Status::notFound); }
};

// Runs with a QCoreApplication only, since nothing here needs a GUI.
QTEST_GUILESS_MAIN(XdgLoginItemTest)
#include "tst_xdg_login_item.moc"
