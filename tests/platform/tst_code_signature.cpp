// The signing stand-in over bundles assembled in a temporary directory, and its guest check over
// real processes.
#include "platform/CodeSignature.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace veltrano;

namespace {

// Path to a program supplied at build time. Child::start waits for its "ready" line, so the
// program is expected to print that line once it is running.
const QString kHelper = QStringLiteral(CODEX_PROCESS_HELPER);
const QString kIdentifier = QStringLiteral("com.openai.codex");
// The nested cli tool's path relative to the bundle. makeBundle creates it, and qualifies passes
// it to staticCheck as the tool.
const QString kTool = QStringLiteral("Contents/Resources/codex-cli/CodexCLI.app/Contents/MacOS/codex");

// How staticCheck alters one item of the fresh bundle before asking whether the bundle still
// qualifies.
enum class Change {
    none,
    groupWritable,
    otherWritable,
    symbolicLink,      // the item moved aside and linked to from its place
    linkToRootProgram, // the item replaced by a link to /bin/sh
    ownedByAnotherUser,
    removed,
};

bool setMode(const QString &path, mode_t mode)
{
    // chmod replaces all permission bits. The result is true only when the call succeeds.
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

bool addMode(const QString &path, mode_t bits)
{
    // Reads the current mode, keeps only the permission and special bits (07777), and ORs in the
    // extra bits, so the other permissions stay as makeBundle left them.
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 &&
           setMode(path, (info.st_mode & 07777) | bits);
}

// Rewrites Info.plist with just these two keys, so a test can make either key disagree with what
// staticCheck expects.
void writeInfo(const QString &bundle, const QString &identifier, const QString &executable)
{
    test::writeInfoPlist(bundle, {{QStringLiteral("CFBundleIdentifier"), identifier},
                                  {QStringLiteral("CFBundleExecutable"), executable}});
}

// A bundle as an installer leaves it: folders 0755, Info.plist 0644, programs 0755, every item
// the runner's; its main executable is the process helper, and the cli tool sits nested.
bool makeBundle(const QString &bundle)
{
    const QString tool = bundle + QLatin1Char('/') + kTool;
    // mkpath creates every missing parent, so both the MacOS folder and the tool's whole folder
    // chain exist before any file is written.
    if (!QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS")) || !QDir().mkpath(QFileInfo(tool).path()))
        return false;
    writeInfo(bundle, kIdentifier, QStringLiteral("Codex"));
    const QString executable = bundle + QStringLiteral("/Contents/MacOS/Codex");
    // The main executable is a real program so that guestCheck can later run it as a process.
    // QFile::copy fails if the target already exists.
    if (!QFile::copy(kHelper, executable))
        return false;
    test::writeFile(tool, "#!/bin/sh\n");
    bool ok = setMode(executable, 0755) && setMode(tool, 0755) &&
              setMode(bundle + QStringLiteral("/Contents/Info.plist"), 0644);
    // Walks from the tool's folder up through its parents, setting each one to 0755. It stops once
    // a path is shorter than the bundle path, so the bundle folder itself, whose length equals
    // bundle.size(), is the last one set.
    for (QString folder = QFileInfo(tool).path(); ok && folder.size() >= bundle.size();
         folder = QFileInfo(folder).path())
        ok = setMode(folder, 0755);
    // Contents/MacOS is not on the tool's chain of folders, so it gets its mode separately.
    return ok && setMode(bundle + QStringLiteral("/Contents/MacOS"), 0755);
}

// A helper process that is ended when the test ends.
struct Child {
    std::unique_ptr<QProcess> process = std::make_unique<QProcess>();
    // Closes the helper's input first and waits up to two seconds for it to end. Only then does it
    // kill the helper and wait again.
    ~Child()
    {
        if (process->state() != QProcess::NotRunning) {
            process->closeWriteChannel();
            if (!process->waitForFinished(2000))
                process->kill();
            process->waitForFinished(2000);
        }
    }
    bool start(const QString &program)
    {
        process->start(program, QStringList());
        // A start counts as successful only when the line read within five seconds is exactly
        // "ready\n".
        return process->waitForReadyRead(5000) && process->readLine() == "ready\n";
    }
    // Converts Qt's process id to the pid_t that guestCheck takes.
    pid_t pid() const { return pid_t(process->processId()); }
};

} // namespace

Q_DECLARE_METATYPE(Change)

class TestCodeSignature : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_bundle;

    // The bundle qualifies only if the system signature's staticCheck accepts it for the expected
    // identifier, with the nested cli tool included unless withTool is false.
    bool qualifies(bool withTool = true) const
    {
        const std::optional<QString> tool =
            withTool ? std::optional<QString>(m_bundle + QLatin1Char('/') + kTool) : std::nullopt;
        return CodeSignature::system().staticCheck(m_bundle, kIdentifier, tool);
    }

private Q_SLOTS:
    void init()
    {
        // init runs before each row, so every row starts from a new, untouched bundle. cleanup
        // deletes the directory afterwards.
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        // canonicalFilePath resolves any links in the temporary path, so m_bundle starts out with
        // no symbolic link in it. Only the symbolicLink rows add one.
        m_bundle = QFileInfo(m_dir->path()).canonicalFilePath() + QStringLiteral("/apps/Codex.app");
        QVERIFY(makeBundle(m_bundle));
    }

    void cleanup() { m_dir.reset(); }

    void staticCheck_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<Change>("change");
        QTest::addColumn<bool>("qualified");
        const QString executable = QStringLiteral("Contents/MacOS/Codex");
        const QString plist = QStringLiteral("Contents/Info.plist");
        const QString toolFolder = QStringLiteral("Contents/Resources/codex-cli");
        // Rows with an empty item change the bundle folder itself. Reaching the bundle folder
        // through a link is the only link among these rows that still qualifies.
        QTest::newRow("as installed") << QString() << Change::none << true;
        QTest::newRow("bundle folder through a link") << QString() << Change::symbolicLink << true;
        QTest::newRow("executable links to a root program")
            << executable << Change::linkToRootProgram << false;
        QTest::newRow("executable is a link") << executable << Change::symbolicLink << false;
        QTest::newRow("executable group-writable") << executable << Change::groupWritable << false;
        QTest::newRow("executable other-writable") << executable << Change::otherWritable << false;
        QTest::newRow("executable missing") << executable << Change::removed << false;
        QTest::newRow("bundle folder group-writable") << QString() << Change::groupWritable << false;
        QTest::newRow("Contents other-writable")
            << QStringLiteral("Contents") << Change::otherWritable << false;
        QTest::newRow("Contents is a link") << QStringLiteral("Contents") << Change::symbolicLink << false;
        QTest::newRow("Info.plist group-writable") << plist << Change::groupWritable << false;
        QTest::newRow("Info.plist is a link") << plist << Change::symbolicLink << false;
        QTest::newRow("MacOS group-writable")
            << QStringLiteral("Contents/MacOS") << Change::groupWritable << false;
        QTest::newRow("Resources other-writable")
            << QStringLiteral("Contents/Resources") << Change::otherWritable << false;
        QTest::newRow("Resources missing")
            << QStringLiteral("Contents/Resources") << Change::removed << false;
        QTest::newRow("cli tool group-writable") << kTool << Change::groupWritable << false;
        QTest::newRow("cli tool links to a root program") << kTool << Change::linkToRootProgram << false;
        // Only the folder named here is made writable; the folders between it and the tool stay
        // 0755.
        QTest::newRow("folder on the way to the cli tool writable")
            << toolFolder << Change::otherWritable << false;
        QTest::newRow("bundle folder of another user") << QString() << Change::ownedByAnotherUser << false;
        QTest::newRow("Contents of another user")
            << QStringLiteral("Contents") << Change::ownedByAnotherUser << false;
        QTest::newRow("Info.plist of another user") << plist << Change::ownedByAnotherUser << false;
        QTest::newRow("MacOS of another user")
            << QStringLiteral("Contents/MacOS") << Change::ownedByAnotherUser << false;
        QTest::newRow("Resources of another user")
            << QStringLiteral("Contents/Resources") << Change::ownedByAnotherUser << false;
        QTest::newRow("executable of another user") << executable << Change::ownedByAnotherUser << false;
        QTest::newRow("cli tool of another user") << kTool << Change::ownedByAnotherUser << false;
    }
    void staticCheck()
    {
        QFETCH(QString, item);
        QFETCH(Change, change);
        QFETCH(bool, qualified);
        // An empty item means the bundle path itself.
        const QString path = item.isEmpty() ? m_bundle : m_bundle + QLatin1Char('/') + item;
        switch (change) {
        case Change::none: break;
        case Change::groupWritable: QVERIFY(addMode(path, S_IWGRP)); break;
        case Change::otherWritable: QVERIFY(addMode(path, S_IWOTH)); break;
        case Change::symbolicLink: {
            // The real item is renamed aside and a link to it is put in its place, so the content
            // stays the same and only the link differs.
            const QString aside = path + QStringLiteral(".real");
            QVERIFY(QFile::rename(path, aside));
            QVERIFY(QFile::link(aside, path));
            if (item.isEmpty())
                m_bundle = path; // looked up through the link
            break;
        }
        case Change::linkToRootProgram:
            QVERIFY(QFile::remove(path));
            QVERIFY(QFile::link(QStringLiteral("/bin/sh"), path));
            break;
        case Change::ownedByAnotherUser:
            // Giving an item to another owner needs root, so for other runners the row is skipped
            // rather than failed.
            if (::getuid() != 0)
                QSKIP("only root can give an item to another user");
            QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
            break;
        case Change::removed:
            // Folders need a recursive removal, because QFile::remove only removes files.
            QVERIFY(QFileInfo(path).isDir() ? QDir(path).removeRecursively() : QFile::remove(path));
            break;
        }
        QCOMPARE(qualifies(), qualified);
    }

    void identifierAndExecutableName_data()
    {
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("executable");
        QTest::addColumn<bool>("qualified");
        // Only the exact identifier together with a plain file name qualifies. A name containing a
        // path is rejected even when it leads to the same file, as ./Codex does.
        QTest::newRow("as installed") << kIdentifier << QStringLiteral("Codex") << true;
        QTest::newRow("another identifier")
            << QStringLiteral("com.openai.codex.other") << QStringLiteral("Codex") << false;
        QTest::newRow("executable named outside MacOS")
            << kIdentifier << QStringLiteral("../../../../../../../../../../bin/sh") << false;
        QTest::newRow("executable named in a folder") << kIdentifier << QStringLiteral("./Codex") << false;
    }
    void identifierAndExecutableName()
    {
        QFETCH(QString, identifier);
        QFETCH(QString, executable);
        QFETCH(bool, qualified);
        writeInfo(m_bundle, identifier, executable);
        QCOMPARE(qualifies(), qualified);
    }

    // Without a cli tool the bundle itself decides; a tool named outside Resources never passes.
    void toolPlace()
    {
        // Passing false gives no tool, so only the bundle is checked.
        QVERIFY(qualifies(false));
        QVERIFY(!CodeSignature::system().staticCheck(m_bundle, kIdentifier, QStringLiteral("/bin/sh")));
        // This path starts under Resources, but the .. leads back to the main executable, so a
        // test on the prefix alone would let it through.
        QVERIFY(!CodeSignature::system().staticCheck(
            m_bundle, kIdentifier, m_bundle + QStringLiteral("/Contents/Resources/../MacOS/Codex")));
    }

    void guestCheck()
    {
        const CodeSignature &signature = CodeSignature::system();
        const QString executable = m_bundle + QStringLiteral("/Contents/MacOS/Codex");
        // instance runs the bundle's copy of the helper and outsider runs the helper from its
        // build location, so the two differ only in where they run from.
        Child instance;
        QVERIFY(instance.start(executable));
        Child outsider;
        QVERIFY(outsider.start(kHelper));
        QVERIFY(signature.guestCheck(instance.pid(), m_bundle, kIdentifier));
        QVERIFY(!signature.guestCheck(outsider.pid(), m_bundle, kIdentifier));

        // the bundle no longer passes the static check
        const QString plist = m_bundle + QStringLiteral("/Contents/Info.plist");
        QVERIFY(addMode(plist, S_IWOTH));
        // A process already running from the bundle fails once the bundle itself stops qualifying,
        // so the guest check includes the static check.
        QVERIFY(!signature.guestCheck(instance.pid(), m_bundle, kIdentifier));
        QVERIFY(setMode(plist, 0644));

        // an update renames a new file over the executable: the old process runs a deleted file
        const QString update = executable + QStringLiteral(".new");
        QVERIFY(QFile::copy(kHelper, update));
        QVERIFY(setMode(update, 0755));
        // rename replaces the directory entry in one step, so the running instance keeps its old,
        // now unlinked file while the path names the new one.
        QVERIFY(::rename(QFile::encodeName(update).constData(), QFile::encodeName(executable).constData()) ==
                0);
        QVERIFY(!signature.guestCheck(instance.pid(), m_bundle, kIdentifier));
        Child updated;
        QVERIFY(updated.start(executable));
        // A process started from the new file qualifies again.
        QVERIFY(signature.guestCheck(updated.pid(), m_bundle, kIdentifier));
    }
};

QTEST_GUILESS_MAIN(TestCodeSignature)
#include "tst_code_signature.moc"
