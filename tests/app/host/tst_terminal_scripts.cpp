/*
 * Checks how TerminalScripts turns a TerminalScript into a bash script and writes it into app
 * data, and how the Terminal layer opens such a script. quoting and golden compare exact text, and
 * writesPrivateScriptsWhereTheyBelong checks paths and permissions. bashRunsTheQuotedValues opens
 * a written script through the fake-terminal and fake-agent programs, chosen through environment
 * variables, and reads back from NUL-separated logs what each one received. The test values mix
 * quotes, command substitution, back-quotes and newlines, and no pwned file may appear. Variables
 * set with qputenv persist into later tests of the same run.
 */
#include "app/host/TerminalScripts.h"
#include "platform/Errors.h"
#include "platform/Terminal.h"
#include "shared/AppData.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace veltrano;
using namespace veltrano::test;

// Lets TerminalScript be stored in a QTest data column.
Q_DECLARE_METATYPE(TerminalScript)

namespace {

// Quotes, command substitution, back-quotes, a newline and non-ASCII text in one path; golden
// expects it in single quotes with only the quote escaped.
const QString kHostileFolder = QStringLiteral("/srv/O'Brien $(touch pwned) `id`\nnext 项目");

// Starts from an empty environment, so only the listed variables exist.
QProcessEnvironment environment(std::initializer_list<std::pair<QString, QString>> values)
{
    QProcessEnvironment result;
    for (const auto &[name, value] : values)
        result.insert(name, value);
    return result;
}

// A file of NUL-separated fields, or an empty list while it does not exist.
QStringList fields(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The trailing NUL after the last field leaves an empty last item, which is dropped, while
    // empty fields in the middle stay: "a\0\0b\0" gives a, an empty field and b.
    QStringList list = QString::fromUtf8(file.readAll()).split(QChar(0));
    if (!list.isEmpty() && list.last().isEmpty())
        list.removeLast();
    return list;
}

} // namespace

class TerminalScriptsTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_directory;

    // Path of a helper program kept with the test data under fakes/.
    QString fake(const QString &name) const { return dataPath(QStringLiteral("fakes/") + name); }

    // Opens `script` through the Terminal layer; answers the failure's text or an empty one.
    QString open(const QString &script)
    {
        auto outcome = std::make_shared<std::optional<QString>>();
        auto task = capture(script, outcome);
        if (!finishes(task))
            return QStringLiteral("timed out");
        return outcome->value_or(QStringLiteral("no outcome"));
    }

    static QCoro::Task<void> capture(QString script, std::shared_ptr<std::optional<QString>> into)
    {
        try {
            // A successful open stores an empty string, so empty text means success.
            co_await Terminal::system().open(script);
            *into = QString();
        } catch (const SystemError &error) {
            *into = error.description();
        }
    }

private Q_SLOTS:
    void quoting_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("quoted");
        QTest::newRow("plain") << "claude"
                               << "'claude'";
        // A quote closes the quoting, adds an escaped quote and reopens: O'Brien becomes
        // 'O'\''Brien'.
        QTest::newRow("a quote") << "O'Brien"
                                 << "'O'\\''Brien'";
        // Two quotes give two such escapes between empty quoted parts.
        QTest::newRow("only quotes") << "''"
                                     << "''\\'''\\'''";
        // An empty value still yields '', so the argument is not lost.
        QTest::newRow("empty") << ""
                               << "''";
        // Inside single quotes $, back-quotes and backslashes are literal, so none is escaped.
        QTest::newRow("substitution, back-quote, dollar") << "$(id) `id` $HOME \\"
                                                          << "'$(id) `id` $HOME \\'";
        // Newlines and spaces stay as they are inside the quotes.
        QTest::newRow("newline and spaces") << "a b\nc"
                                            << "'a b\nc'";
    }
    void quoting()
    {
        QFETCH(QString, value);
        QFETCH(QString, quoted);
        QCOMPARE(TerminalScripts::quoted(value), quoted);
    }

    void golden_data()
    {
        QTest::addColumn<TerminalScript>("script");
        QTest::addColumn<QProcessEnvironment>("environment");
        QTest::addColumn<QString>("text");
        // CODEX_HOME in this environment does not reach the script in these rows; it is exported
        // only from the TerminalScript, as in the Codex row.
        const QProcessEnvironment plain =
            environment({{QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin")},
                         {QStringLiteral("CLAUDE_CONFIG_DIR"), QStringLiteral("/home/u/it's claude")},
                         {QStringLiteral("CODEX_HOME"), QStringLiteral("/ignored")}});
        // Fields in order: program, arguments, name, an optional CODEX_HOME value, a flag for
        // carrying CLAUDE_CONFIG_DIR over, the completion marker and the working folder. With no
        // marker the script ends with exec, replacing bash with the program.
        QTest::newRow("opening Claude Code")
            << TerminalScript{QStringLiteral("/opt/my tools/claude"),
                              {},
                              QStringLiteral("claude"),
                              std::nullopt,
                              true,
                              std::nullopt,
                              kHostileFolder}
            << plain
            << QStringLiteral("#!/bin/bash\n"
                              "cd -- '/srv/O'\\''Brien $(touch pwned) `id`\nnext 项目' || exit 1\n"
                              "export PATH='/usr/bin:/bin'\n"
                              "export CLAUDE_CONFIG_DIR='/home/u/it'\\''s claude'\n"
                              "exec '/opt/my tools/claude'\n");
        // A PATH that is set but empty is exported as empty, and CLAUDE_CONFIG_DIR is left out
        // because the flag is false.
        QTest::newRow("Codex sign-in, empty PATH")
            << TerminalScript{QStringLiteral("/usr/bin/codex"),
                              {QStringLiteral("login")},
                              QStringLiteral("codex-login"),
                              QStringLiteral("/home/u/.codex $(x)"),
                              false,
                              std::nullopt,
                              QStringLiteral("/home/u")}
            << environment({{QStringLiteral("PATH"), QString()},
                            {QStringLiteral("CLAUDE_CONFIG_DIR"), QStringLiteral("/never")}})
            << QStringLiteral("#!/bin/bash\n"
                              "cd -- '/home/u' || exit 1\n"
                              "export PATH=''\n"
                              "export CODEX_HOME='/home/u/.codex $(x)'\n"
                              "exec '/usr/bin/codex' 'login'\n");
        // With no PATH at all it is still exported as empty, and with the flag set but no
        // CLAUDE_CONFIG_DIR that variable is unset. A completion marker replaces exec with an EXIT
        // trap that touches the marker, so the marker path is quoted once inside the trap command
        // and the whole command quoted again.
        QTest::newRow("Claude Code sign-in, no PATH, no config folder")
            << TerminalScript{QStringLiteral("/usr/bin/claude"),
                              {QStringLiteral("auth"), QStringLiteral("login")},
                              QStringLiteral("claude-login"),
                              std::nullopt,
                              true,
                              QStringLiteral("/data/.claude-login-1/fin'ished"),
                              QStringLiteral("/home/u")}
            << QProcessEnvironment()
            << QStringLiteral(
                   "#!/bin/bash\n"
                   "cd -- '/home/u' || exit 1\n"
                   "export PATH=''\n"
                   "unset CLAUDE_CONFIG_DIR\n"
                   "trap '/usr/bin/touch '\\''/data/.claude-login-1/fin'\\''\\'\\'''\\''ished'\\'' "
                   "2>/dev/null || true' EXIT\n"
                   "'/usr/bin/claude' 'auth' 'login'\n");
        // Back-quotes and an empty argument arrive as '`x`' and ''.
        QTest::newRow("DeepSeek command line")
            << TerminalScript{QStringLiteral("/usr/bin/node"),
                              {QStringLiteral("/app/deepseek-cli.mjs"), QStringLiteral("terminal"),
                               QStringLiteral("`x`"), QString()},
                              QStringLiteral("deepseek-shared"),
                              std::nullopt,
                              false,
                              std::nullopt,
                              QStringLiteral("/p")}
            << plain
            << QStringLiteral("#!/bin/bash\n"
                              "cd -- '/p' || exit 1\n"
                              "export PATH='/usr/bin:/bin'\n"
                              "exec '/usr/bin/node' '/app/deepseek-cli.mjs' 'terminal' '`x`' ''\n");
    }
    void golden()
    {
        QFETCH(TerminalScript, script);
        QFETCH(QProcessEnvironment, environment);
        QFETCH(QString, text);
        // text answers bytes, compared here as UTF-8.
        QCOMPARE(QString::fromUtf8(TerminalScripts::text(script, environment)), text);
    }

    void writesPrivateScriptsWhereTheyBelong()
    {
        // The data folder does not exist yet, so write must create it.
        const AppData data(m_directory.filePath(QStringLiteral("new data")));
        TerminalScript script{
            QStringLiteral("/bin/true"), {}, QStringLiteral("codex-login"), std::nullopt, false, std::nullopt,
            QStringLiteral("/")};
        // The script is named after the script name plus .command, inside the data folder.
        const QString first = TerminalScripts::write(data, script, QProcessEnvironment());
        QCOMPARE(first, data.file(QStringLiteral("codex-login.command")));
        // Folder and script are both mode 0700, usable only by their owner.
        QCOMPARE(fileMode(data.directory()), 0700);
        QCOMPARE(fileMode(first), 0700);
        script.arguments = {QStringLiteral("again")};
        // Writing the same name again answers the same path, and the new content replaces the old.
        QCOMPARE(TerminalScripts::write(data, script, QProcessEnvironment()), first);
        QVERIFY(readFile(first).endsWith("'again'\n"));
        // Hidden files are counted too, and still only the one script is there.
        QCOMPARE(QDir(data.directory()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{"codex-login.command"});

        const QString marker = data.file(QStringLiteral(".claude-login-x"));
        QVERIFY(QDir().mkdir(marker));
        script.name = QStringLiteral("claude-login");
        // With a completion marker the script goes into the folder holding the completion path
        // rather than the data folder.
        script.completion = marker + QStringLiteral("/finished");
        QCOMPARE(TerminalScripts::write(data, script, QProcessEnvironment()),
                 marker + QStringLiteral("/claude-login.command"));
    }

    // The scripts as bash runs them through a terminal: every hostile value arrives unchanged.
    void bashRunsTheQuotedValues_data()
    {
        QTest::addColumn<bool>("withCompletion");
        QTest::newRow("exec") << false;
        QTest::newRow("exit trap, failing agent") << true;
    }
    void bashRunsTheQuotedValues()
    {
        QFETCH(bool, withCompletion);
        // Each data row gets its own root, named from its tag with spaces turned into underscores.
        const QString root =
            m_directory.filePath(QString::fromLatin1(QTest::currentDataTag()).replace(' ', '_'));
        // If bash ran the substitutions in this name they would create pwned files, which the
        // checks below rule out.
        const QString folder = root + QStringLiteral("/O'Brien $(touch pwned) `touch pwned2`\nnext 项目");
        QVERIFY(QDir().mkpath(folder));
        const AppData data(root + QStringLiteral("/data"));
        const QString agentLog = root + QStringLiteral("/agent.log");
        const QString terminalLog = root + QStringLiteral("/terminal.log");
        // Terminal takes its program from VELTRANO_TERMINAL; the other variables tell the fakes
        // where to log and which exit status the agent returns.
        qputenv("VELTRANO_TERMINAL", fake(QStringLiteral("fake-terminal")).toLocal8Bit());
        qputenv("VELTRANO_FAKE_TERMINAL_LOG", terminalLog.toLocal8Bit());
        qputenv("VELTRANO_FAKE_AGENT_LOG", agentLog.toLocal8Bit());
        // Exit status 3 makes the agent fail, showing that the EXIT trap still touches the marker.
        qputenv("VELTRANO_FAKE_AGENT_EXIT", withCompletion ? "3" : "0");
        // The empty last argument must survive as a field of its own.
        const QStringList arguments{QStringLiteral("it's"),       QStringLiteral("$(touch pwned)"),
                                    QStringLiteral("`id`"),       QStringLiteral("two\nlines"),
                                    QStringLiteral("  spaced  "), QString()};
        const QString config = QStringLiteral("/tmp/it's $(x)");
        std::optional<QString> completion;
        if (withCompletion) {
            QVERIFY(QDir().mkpath(root + QStringLiteral("/marker")));
            // The marker's folder is created beforehand, as in
            // writesPrivateScriptsWhereTheyBelong.
            completion = root + QStringLiteral("/marker/fin'ished $(x)");
        }
        const TerminalScript script{fake(QStringLiteral("fake-agent")),
                                    arguments,
                                    QStringLiteral("claude"),
                                    QStringLiteral("/codex `home`"),
                                    true,
                                    completion,
                                    folder};
        const QString path =
            TerminalScripts::write(data, script,
                                   environment({{QStringLiteral("PATH"), QString()},
                                                {QStringLiteral("CLAUDE_CONFIG_DIR"), config}}));
        // Empty text means the terminal started without a SystemError.
        QCOMPARE(open(path), QString());

        QTRY_VERIFY_WITH_TIMEOUT(!fields(agentLog).isEmpty(), 10000);
        // Expected order: working folder, CLAUDE_CONFIG_DIR, CODEX_HOME, an empty field, then
        // every argument unchanged.
        QCOMPARE(fields(agentLog),
                 (QStringList{folder, config, QStringLiteral("/codex `home`"), QString()} + arguments));
        // The trap must create the marker even though the agent exited with 3.
        if (completion)
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(*completion), 10000);
        // No substitution ran: no pwned file in the folder or in the root.
        QVERIFY(!QFile::exists(folder + QStringLiteral("/pwned")));
        QVERIFY(!QFile::exists(root + QStringLiteral("/pwned")));

        // The terminal got "-e" and the path as one argument, in a session of its own.
        const QStringList terminal = fields(terminalLog);
        // The terminal receives -e and the script path as two separate fields.
        QCOMPARE(terminal.mid(0, 2), (QStringList{QStringLiteral("-e"), path}));
        // The third field reads "pgid=" plus a number and some field reads "sid=" with the same
        // number, so the terminal leads its own session.
        QVERIFY(terminal.contains(QStringLiteral("sid=%1").arg(terminal.value(2).mid(5))));
        // Neither the terminal's group nor its session is this test's.
        QVERIFY(terminal.value(2) != QStringLiteral("pgid=%1").arg(::getpgrp()));
        QVERIFY(terminal.value(3) != QStringLiteral("sid=%1").arg(::getsid(0)));
    }

    void terminalThatCannotStart_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("text");
        // Both a full path and a bare name yield the same message, naming the program and
        // VELTRANO_TERMINAL.
        QTest::newRow("missing")
            << "/nonexistent/terminal"
            << "找不到终端程序 /nonexistent/terminal。请安装终端，或用 VELTRANO_TERMINAL 指定终端程序。";
        QTest::newRow("not on the search path") << "no-such-terminal-here"
                                                << "找不到终端程序 no-such-terminal-here。请安装终端，或用 "
                                                   "VELTRANO_TERMINAL 指定终端程序。";
    }
    void terminalThatCannotStart()
    {
        QFETCH(QString, program);
        QFETCH(QString, text);
        qputenv("VELTRANO_TERMINAL", program.toLocal8Bit());
        // any.command is never created; the expected text concerns only the terminal program.
        QCOMPARE(open(m_directory.filePath(QStringLiteral("any.command"))), text);
    }

    void defaultTerminal()
    {
        qunsetenv("VELTRANO_TERMINAL");
        // An unset and an empty VELTRANO_TERMINAL both fall back to x-terminal-emulator.
        QCOMPARE(Terminal::configuredProgram(), QStringLiteral("x-terminal-emulator"));
        qputenv("VELTRANO_TERMINAL", "");
        QCOMPARE(Terminal::configuredProgram(), QStringLiteral("x-terminal-emulator"));
    }
};

QTEST_GUILESS_MAIN(TerminalScriptsTest)
#include "tst_terminal_scripts.moc"
