#include "app/host/DeepSeekPluginInstallation.h"
#include "platform/ChildProcess.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace veltrano;
using namespace veltrano::test;

namespace {

// test::await takes a task with a value.
QCoro::Task<bool> completed(QCoro::Task<void> task)
{
    co_await std::move(task);
    co_return true;
}

QList<QByteArray> commandLine(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<QByteArray> items = file.readAll().split('\0');
    if (!items.isEmpty() && items.last().isEmpty())
        items.removeLast();
    return items;
}

} // namespace

// The scan over the user's real processes (the system's inspection refuses the super-user).
class DeepSeekProcessesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        if (::getuid() == 0 || ::geteuid() == 0)
            QSKIP("the scan reads the processes of a normal user");
    }

    void aShellScriptNamedDshServesItsProfile()
    {
        QTemporaryDir directory;
        const QString dsh = directory.filePath(QStringLiteral("dsh"));
        // The trap keeps the shell from replacing itself with sleep, so its command line stays.
        writeFile(dsh, "#!/bin/sh\ntrap 'exit 0' TERM\nsleep 600 &\nwait\n");
        QFile::setPermissions(dsh, QFile::ReadOwner | QFile::ExeOwner);

        ChildProcess child(SystemClock::instance());
        ChildCommand command;
        command.program = dsh;
        command.arguments = {QStringLiteral("web")};
        await(completed(child.start(command, {})));
        QTRY_COMPARE(commandLine(child.pid()), (QList<QByteArray>{"/bin/sh", QFile::encodeName(dsh), "web"}));

        const auto active = await(DeepSeekPluginInstallation::activeProfiles());
        QVERIFY(active.contains(DeepSeekProfile::web));
        // The list was read, not given up on (which would count every profile, desktop included).
        QVERIFY(!active.contains(DeepSeekProfile::desktop));
    }
};

QTEST_GUILESS_MAIN(DeepSeekProcessesTest)
#include "DeepSeekProcessesTest.moc"
