/*
 * Checks, only when the suite runs as root, that every ProcessInspection query returns nothing,
 * both for a child started here and for the test process itself, and that the process tree and the
 * application list are empty.
 */
#include "platform/ProcessInspection.h"

#include <QProcess>
#include <QTest>

#include <unistd.h>

using namespace veltrano;

// Run as root, the inspection sees nothing, not even the caller's own processes.
class TestProcessInspectionRoot : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void refusesToWorkAsRoot()
    {
        if (::getuid() != 0)
            QSKIP("only meaningful when the suite runs as root");
        QProcess child;
        // /bin/cat stays alive until its stdin is closed at the end, so its pid is valid during
        // every query.
        child.start(QStringLiteral("/bin/cat"), QStringList());
        QVERIFY(child.waitForStarted());
        const pid_t pid = pid_t(child.processId());
        const ProcessInspection &processes = ProcessInspection::system();
        // Both the child and this process itself are checked, so even the caller's own process is
        // refused.
        for (const pid_t target : {pid, ::getpid()}) {
            QVERIFY(!processes.record(target));
            QVERIFY(!processes.executablePath(target));
            QVERIFY(!processes.startup(target, 1 << 20));
            QVERIFY(!processes.startTime(target));
            QVERIFY(!processes.unixSocketPeers(target, 2047));
        }
        QVERIFY(processes.processTree().empty());
        QVERIFY(processes.runningApplications(QStringLiteral("com.openai.codex")).empty());
        child.closeWriteChannel();
        QVERIFY(child.waitForFinished());
    }
};

QTEST_GUILESS_MAIN(TestProcessInspectionRoot)
#include "tst_process_inspection_root.moc"
