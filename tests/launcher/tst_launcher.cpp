// Where the Dock launcher agrees to run, and how it hands the launch URL to its own application.
#include "launcher/LauncherLocation.h"

#include "platform/SingleInstance.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace veltrano;

namespace {

// Makes the folder a main bundle by creating Contents/MacOS and writing an Info.plist with the
// given identifier and executable name; location() builds the candidate bundle this way, and
// mainBundle() builds a runnable one.
void writeInfo(const QString &bundle, const QString &identifier,
               const QString &executable = QStringLiteral("Veltrano"))
{
    QDir().mkpath(bundle + "/Contents/MacOS");
    test::writeInfoPlist(bundle, {{QStringLiteral("CFBundleIdentifier"), identifier},
                                  {QStringLiteral("CFBundleExecutable"), executable}});
}

} // namespace

class LauncherTest : public QObject {
    Q_OBJECT

private:
    // Holds every bundle the tests build, under paths such as A/Veltrano.app.
    QTemporaryDir m_directory;
    // Handed to the launcher and the SingleInstance objects through XDG_RUNTIME_DIR in
    // initTestCase(), so this run does not share that directory with others.
    QTemporaryDir m_runtime;

    // A main bundle holding a copy of the real launcher; its executable records its arguments.
    QString mainBundle(const QString &name)
    {
        const QString bundle = m_directory.filePath(name);
        writeInfo(bundle, "com.veltrano.macos");
        const QString executable = bundle + "/Contents/MacOS/Veltrano";
        QFile script(executable);
        // The script writes its arguments, joined by spaces, to opened.tmp and then renames it to
        // opened, so a test that finds opened also finds its whole contents.
        if (script.open(QIODevice::WriteOnly))
            script.write("#!/bin/sh\nprintf '%s' \"$*\" > \"$(dirname \"$0\")/opened.tmp\" && mv \"$(dirname "
                         "\"$0\")/opened.tmp\" \"$(dirname \"$0\")/opened\"\n");
        script.close();
        script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The launcher sits at Contents/Helpers/Veltrano 启动器.app inside the bundle, the place
        // location() accepts.
        const QString launcher = bundle + "/Contents/Helpers/Veltrano 启动器.app/Contents/MacOS";
        QDir().mkpath(launcher);
        QFile::copy(QStringLiteral(VELTRANO_LAUNCHER), launcher + "/VeltranoLauncher");
        return bundle;
    }

    static bool run(const QString &bundle)
    {
        return runLauncher(bundle + "/Contents/Helpers/Veltrano 启动器.app/Contents/MacOS/VeltranoLauncher");
    }

    // Succeeds only when the launcher exits normally with code 0 within 10000 ms; a crash, a
    // nonzero code or a timeout gives false.
    static bool runLauncher(const QString &executable)
    {
        QProcess launcher;
        launcher.start(executable, {});
        // The event loop runs meanwhile: the instance under test answers the launcher.
        if (!QTest::qWaitFor([&] { return launcher.state() == QProcess::NotRunning; }, 10000))
            return false;
        return launcher.exitStatus() == QProcess::NormalExit && launcher.exitCode() == 0;
    }

private Q_SLOTS:
    // Runs before any test, so every SingleInstance and launcher started later gets this
    // directory.
    void initTestCase() { qputenv("XDG_RUNTIME_DIR", m_runtime.path().toUtf8()); }

    // Only the first two rows are accepted: the launcher sits at Contents/Helpers/Veltrano 启动器.app
    // in a folder ending in .app whose identifier is exactly com.veltrano.macos. Each later row
    // changes one of these: the launcher's place or name, the identifier or its case, the .app
    // suffix, the Helpers spelling, or a missing Info.plist.
    void location_data()
    {
        QTest::addColumn<QString>("main"); // bundle to create, with its identifier
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("launcher"); // launcher path relative to the temporary folder
        QTest::addColumn<bool>("accepted");
        const QString inside = "/Contents/Helpers/Veltrano 启动器.app";
        QTest::newRow("inside the bundle") << "A/Veltrano.app"
                                           << "com.veltrano.macos"
                                           << "A/Veltrano.app" + inside << true;
        QTest::newRow("renamed main application") << "B/Mine.app"
                                                  << "com.veltrano.macos"
                                                  << "B/Mine.app" + inside << true;
        QTest::newRow("copied to the desktop") << "C/Veltrano.app"
                                               << "com.veltrano.macos"
                                               << "C/Desktop/Veltrano 启动器.app" << false;
        QTest::newRow("launcher renamed") << "D/Veltrano.app"
                                          << "com.veltrano.macos"
                                          << "D/Veltrano.app/Contents/Helpers/Launcher.app" << false;
        QTest::newRow("foreign application") << "E/Other.app"
                                             << "com.example.other"
                                             << "E/Other.app" + inside << false;
        QTest::newRow("identifier differs in case") << "F/Veltrano.app"
                                                    << "com.Veltrano.macos"
                                                    << "F/Veltrano.app" + inside << false;
        QTest::newRow("main folder without .app") << "G/Veltrano"
                                                  << "com.veltrano.macos"
                                                  << "G/Veltrano" + inside << false;
        QTest::newRow("Helpers spelt otherwise")
            << "H/Veltrano.app"
            << "com.veltrano.macos"
            << "H/Veltrano.app/Contents/helpers/Veltrano 启动器.app" << false;
        // An empty main bundle means location() writes no Info.plist, so the folder exists only as
        // the launcher's parent.
        QTest::newRow("no Info.plist") << QString() << QString() << "I/Veltrano.app" + inside << false;
    }

    void location()
    {
        QFETCH(QString, main);
        QFETCH(QString, identifier);
        QFETCH(QString, launcher);
        QFETCH(bool, accepted);
        if (!main.isEmpty())
            writeInfo(m_directory.filePath(main), identifier);
        // Creating the launcher's folder also creates every folder above it, including the main
        // bundle's.
        QDir().mkpath(m_directory.filePath(launcher));
        const auto application = mainApplicationOf(m_directory.filePath(launcher));
        QCOMPARE(application.has_value(), accepted);
        // For the row "renamed main application", the expected result is the absolute path
        // m_directory/B/Mine.app.
        if (accepted)
            QCOMPARE(*application, m_directory.filePath(main));
    }

    void deliveredToTheRunningInstance()
    {
        const QString bundle = mainBundle("Running/Veltrano.app");
        const QString copy = mainBundle("Copy/Veltrano.app");
        SingleInstance instance(bundle);
        QVERIFY(instance.listen());
        SingleInstance other(copy);
        QVERIFY(other.listen());
        QSignalSpy received(&instance, &SingleInstance::argumentsReceived);
        QSignalSpy receivedByCopy(&other, &SingleInstance::argumentsReceived);
        QVERIFY(run(bundle));
        QTRY_COMPARE(received.size(), 1);
        QCOMPARE(received.at(0).at(0).toStringList(), QStringList{"veltrano://launch"});
        QCOMPARE(receivedByCopy.size(), 0);
        QVERIFY(!QFile::exists(bundle + "/Contents/MacOS/opened"));
    }

    void startsTheApplicationWhenNoneRuns()
    {
        const QString bundle = mainBundle("Idle/Veltrano.app");
        QVERIFY(run(bundle));
        QTRY_VERIFY(QFile::exists(bundle + "/Contents/MacOS/opened"));
        QFile opened(bundle + "/Contents/MacOS/opened");
        QVERIFY(opened.open(QIODevice::ReadOnly));
        QCOMPARE(opened.readAll(), QByteArray("veltrano://launch"));
    }

    // A copy of the launcher outside its bundle still exits with code 0, but it delivers nothing
    // and starts nothing.
    void opensNothingFromElsewhere()
    {
        const QString bundle = mainBundle("Moved/Veltrano.app");
        const QString desktop = m_directory.filePath("Moved/Desktop/Veltrano 启动器.app/Contents/MacOS");
        QDir().mkpath(desktop);
        QFile::copy(QStringLiteral(VELTRANO_LAUNCHER), desktop + "/VeltranoLauncher");
        SingleInstance instance(bundle);
        QVERIFY(instance.listen());
        QSignalSpy received(&instance, &SingleInstance::argumentsReceived);
        QVERIFY(runLauncher(desktop + "/VeltranoLauncher"));
        // The bundle's own launcher delivers afterwards; a message from the moved one would come first.
        QVERIFY(run(bundle));
        QTRY_COMPARE(received.size(), 1);
        QVERIFY(!QFile::exists(bundle + "/Contents/MacOS/opened"));
    }
};

QTEST_GUILESS_MAIN(LauncherTest)
#include "tst_launcher.moc"
