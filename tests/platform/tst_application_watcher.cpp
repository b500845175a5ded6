/*
 * Tests ApplicationWatcher, which follows the running instances of one bundle identifier and emits
 * applicationTerminated for an instance that quits. Instances are real sleep processes started
 * through ChildProcess. A FakeProcessInspection maps each pid to an executable path and a start
 * time. initTestCase writes two bundles, one with the watched identifier and one with another,
 * whose executables those paths name. The tests drive the watcher through setWatching, scan and
 * process kills, and read watchedCount, isScanning and the signal through a QSignalSpy.
 */
#include "platform/ApplicationWatcher.h"
#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "support/FakeProcessInspection.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace veltrano;

// Real processes stand for the application's instances (pidfds need real ones); the fake
// inspection says which of them run the watched bundle.
class ApplicationWatcherTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QString m_executable;
    QString m_otherExecutable;

    // Starts sleep 600 as one instance; the immediately called lambda lets QVERIFY, which returns
    // void, be used in a function that returns a pointer.
    std::unique_ptr<ChildProcess> startInstance()
    {
        auto child = std::make_unique<ChildProcess>(SystemClock::instance());
        ChildCommand command;
        command.program = QStringLiteral("sleep");
        command.arguments = {QStringLiteral("600")};
        const auto started = child->start(command, {});
        [&] { QVERIFY(test::finishes(started)); }();
        return child;
    }

    // Records the executable and start time that the fake inspection reports for pid.
    void describe(test::FakeProcessInspection &inspection, pid_t pid, const QString &executable,
                  qint64 started)
    {
        test::FakeProcess process;
        process.executable = executable;
        process.startTime = started;
        inspection.processes[pid] = process;
    }

private Q_SLOTS:
    void initTestCase()
    {
        // RunningApplication is read back from QSignalSpy as a signal argument, so its type is
        // registered.
        qRegisterMetaType<RunningApplication>();
        QVERIFY(m_dir.isValid());
        const QString bundle = m_dir.path() + QStringLiteral("/DeepSeek Harness.app");
        test::writeInfoPlist(
            bundle, {{"CFBundleIdentifier", "com.deepseek.dsh"}, {"CFBundleExecutable", "dsh-desktop"}});
        QVERIFY(QDir().mkpath(bundle + QStringLiteral("/Contents/MacOS")));
        m_executable = bundle + QStringLiteral("/Contents/MacOS/dsh-desktop");
        // The executable named by CFBundleExecutable is written under Contents/MacOS, where the
        // processes are said to run from.
        test::writeFile(m_executable, "#!/bin/sh\n");
        const QString other = m_dir.path() + QStringLiteral("/Other.app");
        test::writeInfoPlist(other,
                             {{"CFBundleIdentifier", "com.example.other"}, {"CFBundleExecutable", "other"}});
        QVERIFY(QDir().mkpath(other + QStringLiteral("/Contents/MacOS")));
        m_otherExecutable = other + QStringLiteral("/Contents/MacOS/other");
        test::writeFile(m_otherExecutable, "#!/bin/sh\n");
    }

    void reportsEachInstanceThatQuitsOnce()
    {
        test::FakeProcessInspection inspection;
        auto first = startInstance();
        auto second = startInstance();
        auto other = startInstance();
        // Two instances of the watched bundle and one of the other bundle, each with its own start
        // time.
        describe(inspection, pid_t(first->pid()), m_executable, 11);
        describe(inspection, pid_t(second->pid()), m_executable, 12);
        describe(inspection, pid_t(other->pid()), m_otherExecutable, 13);

        ApplicationWatcher watcher(inspection, QStringLiteral("com.deepseek.dsh"));
        QSignalSpy terminated(&watcher, &ApplicationWatcher::applicationTerminated);
        watcher.setWatching(true);
        // Only the two instances of the watched bundle are followed.
        QCOMPARE(watcher.watchedCount(), 2);

        second->kill();
        // QSignalSpy::wait runs the event loop until the signal arrives or its default timeout
        // passes.
        QVERIFY(terminated.wait());
        QCOMPARE(terminated.size(), 1);
        // The signal's first argument is the RunningApplication that quit.
        const auto reported = terminated.at(0).at(0).value<RunningApplication>();
        QCOMPARE(reported.pid, pid_t(second->pid()));
        QCOMPARE(reported.bundleIdentifier, std::optional<QString>(QStringLiteral("com.deepseek.dsh")));
        QCOMPARE(watcher.watchedCount(), 1);

        // The other application quitting is no concern of this watcher.
        other->kill();
        // Waits until the other instance has surely exited, so any report for it would come before
        // first's.
        QTRY_VERIFY(other->exit().has_value());
        first->kill();
        QVERIFY(terminated.wait());
        // Exactly two reports: the other bundle's exit added none.
        QCOMPARE(terminated.size(), 2);
        QCOMPARE(terminated.at(1).at(0).value<RunningApplication>().pid, pid_t(first->pid()));
    }

    void newInstancesAreFoundByTheScanOnlyWhileWatching()
    {
        test::FakeProcessInspection inspection;
        ApplicationWatcher watcher(inspection, QStringLiteral("com.deepseek.dsh"));
        QSignalSpy terminated(&watcher, &ApplicationWatcher::applicationTerminated);
        QVERIFY(!watcher.isWatching());
        watcher.setWatching(true);
        QCOMPARE(watcher.watchedCount(), 0);

        auto instance = startInstance();
        describe(inspection, pid_t(instance->pid()), m_executable, 21);
        // Called by hand; without it the watcher has not seen the new instance.
        watcher.scan();
        QCOMPARE(watcher.watchedCount(), 1);

        // Stopped: it lets go of every instance and reports none of them.
        watcher.setWatching(false);
        QCOMPARE(watcher.watchedCount(), 0);
        instance->kill();
        QTRY_VERIFY(instance->exit().has_value());

        // Started again with an instance that is already gone: reported at once.
        watcher.setWatching(true);
        // The fake inspection still lists the dead pid, so watching again reports it at once,
        // inside setWatching.
        QCOMPARE(terminated.size(), 1);
        QCOMPARE(terminated.at(0).at(0).value<RunningApplication>().pid, pid_t(instance->pid()));
        QCOMPARE(watcher.watchedCount(), 0);
    }

    void scansOnlyWhereTheInspectionMaySeeProcesses_data()
    {
        // The real and effective user ids the fake inspection reports for the caller.
        QTest::addColumn<uid_t>("caller");
        QTest::addColumn<uid_t>("effectiveCaller");
        QTest::addColumn<bool>("scanning");
        // Scanning is expected only when neither id is 0.
        QTest::newRow("a user") << uid_t(1000) << uid_t(1000) << true;
        QTest::newRow("the super-user") << uid_t(0) << uid_t(0) << false;
        QTest::newRow("effectively the super-user") << uid_t(1000) << uid_t(0) << false;
    }

    void scansOnlyWhereTheInspectionMaySeeProcesses()
    {
        QFETCH(uid_t, caller);
        QFETCH(uid_t, effectiveCaller);
        QFETCH(bool, scanning);
        test::FakeProcessInspection inspection;
        inspection.caller = caller;
        inspection.effectiveCaller = effectiveCaller;
        ApplicationWatcher watcher(inspection, QStringLiteral("com.deepseek.dsh"));
        watcher.setWatching(true);
        QVERIFY(watcher.isWatching());
        // Watching stays on even where scanning is off.
        QCOMPARE(watcher.isScanning(), scanning);
        watcher.setWatching(false);
        QVERIFY(!watcher.isWatching());
        QVERIFY(!watcher.isScanning());
    }
};

QTEST_GUILESS_MAIN(ApplicationWatcherTest)
#include "tst_application_watcher.moc"
