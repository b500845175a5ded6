/*
 * Runs the project command through runProjectCommand and checks what it answers. The real Node.js
 * executes the bundled project-command.mjs against a temporary config.json. The run helper can
 * steer the script with a scenario file named in VELTRANO_STANDIN_SCENARIO. It then drives the
 * coroutine through capture, which keeps a project list as it is and turns each AppError or
 * SystemError into a prefixed text. init empties the temporary folder and writes an empty
 * configuration before each test, so every test starts with no projects; addArgument only inspects
 * the arguments built for an add command and runs nothing.
 */
#include "app/host/ProjectCommandRunner.h"
#include "platform/Errors.h"
#include "shared/AppError.h"
#include "support/TestSupport.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

using namespace veltrano;
using namespace veltrano::test;

namespace {

// A configured binary wins; an unset or empty variable falls back to searching PATH for node,
// which gives an empty string when nothing is found, and initTestCase fails on that.
QString node()
{
    const QString configured = qEnvironmentVariable("VELTRANO_NODE_BINARY");
    return configured.isEmpty() ? QStandardPaths::findExecutable(QStringLiteral("node")) : configured;
}

} // namespace

class ProjectCommandTest : public QObject {
    Q_OBJECT

private:
    // Real clock handed to runProjectCommand; nothing here moves it.
    SystemClock m_clock;
    // Created once for the whole test case; init clears its contents before each test but keeps
    // the folder.
    QTemporaryDir m_directory;
    // Path of the config.json passed to the script, rewritten to an empty object by init.
    QString m_configuration;
    // Path to project-command.mjs inside the bundle, set once by initTestCase.
    QString m_script;

    // Runs the command and answers its projects, or the text of its failure.
    std::variant<QList<MacProject>, QString> run(const ProjectCommand &command,
                                                 std::optional<QByteArray> scenario = std::nullopt,
                                                 std::optional<QString> executable = std::nullopt)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Removed first so a scenario set in the test runner's own environment cannot steer a run
        // that passes none.
        environment.remove(QStringLiteral("VELTRANO_STANDIN_SCENARIO"));
        if (scenario) {
            const QString file = m_directory.filePath(QStringLiteral("scenario.json"));
            writeFile(file, *scenario);
            environment.insert(QStringLiteral("VELTRANO_STANDIN_SCENARIO"), file);
        }
        // Preset so that, if the coroutine never completes, the caller sees the text "timed out"
        // instead of an empty project list.
        std::variant<QList<MacProject>, QString> outcome = QStringLiteral("timed out");
        auto task = capture(runProjectCommand(m_clock, command, executable.value_or(node()), m_script,
                                              m_configuration, environment, {}),
                            outcome);
        // The result of finishes is not checked here, because the preset text already marks a run
        // that never finished.
        finishes(task);
        return outcome;
    }

    // SystemError is reduced to its domain, so tests compare only a category such as decoding or
    // process, while AppError keeps its full message; any other exception type is not caught here.
    static QCoro::Task<void> capture(QCoro::Task<QList<MacProject>> task,
                                     std::variant<QList<MacProject>, QString> &outcome)
    {
        try {
            outcome = co_await std::move(task);
        } catch (const AppError &error) {
            outcome = QStringLiteral("AppError: ") + error.message();
        } catch (const SystemError &error) {
            outcome = QStringLiteral("SystemError: ") + error.domain();
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        // Every test launches Node.js, so the whole case stops early without one.
        QVERIFY(!node().isEmpty());
        m_script = bundlePath() + QStringLiteral("/Contents/Resources/host/project-command.mjs");
        QVERIFY(QFile::exists(m_script));
    }

    void init()
    {
        QVERIFY(m_directory.isValid());
        // Removing and recreating the folder gives each test an empty folder; QTemporaryDir still
        // owns and deletes the path at the end.
        QDir(m_directory.path()).removeRecursively();
        QDir().mkpath(m_directory.path());
        m_configuration = m_directory.filePath(QStringLiteral("config.json"));
        // An empty JSON object holds no projects, which the first list in listAddRemove relies on.
        writeFile(m_configuration, "{}\n");
    }

    void listAddRemove()
    {
        auto listed = run(ProjectCommand::list());
        QVERIFY(std::holds_alternative<QList<MacProject>>(listed));
        QVERIFY(std::get<QList<MacProject>>(listed).isEmpty());

        // The space in the folder name checks that the path reaches the script as a single
        // argument.
        const QString folder = m_directory.filePath(QStringLiteral("my project"));
        QVERIFY(QDir().mkpath(folder));
        auto added = run(ProjectCommand::add(QUrl::fromLocalFile(folder)));
        QVERIFY(std::holds_alternative<QList<MacProject>>(added));
        const auto projects = std::get<QList<MacProject>>(added);
        QCOMPARE(projects.size(), 1);
        QCOMPARE(projects[0].path, folder); // one argument, spaces and all
        QCOMPARE(projects[0].name, QStringLiteral("my project"));
        QVERIFY(projects[0].available);

        // Removing by the id the script assigned on add must bring the list back to empty.
        auto removed = run(ProjectCommand::remove(projects[0].id));
        QVERIFY(std::holds_alternative<QList<MacProject>>(removed));
        QVERIFY(std::get<QList<MacProject>>(removed).isEmpty());
    }

    void addArgument_data()
    {
        QTest::addColumn<QUrl>("folder");
        QTest::addColumn<QString>("argument");
        // Each row pairs a file URL with the local path expected as the argument after "add".
        QTest::newRow("plain") << QUrl::fromLocalFile(QStringLiteral("/home/u/a b"))
                               << QStringLiteral("/home/u/a b");
        // A folder chosen in a dialog comes as a directory URL ending in "/".
        QTest::newRow("directory URL")
            << QUrl::fromLocalFile(QStringLiteral("/home/u/a b/")) << QStringLiteral("/home/u/a b");
        // The root keeps its single slash; dropping a trailing slash must not turn it into an
        // empty path.
        QTest::newRow("root") << QUrl::fromLocalFile(QStringLiteral("/")) << QStringLiteral("/");
        // Percent-encoded UTF-8 in the URL must arrive decoded in the local path.
        QTest::newRow("escaped") << QUrl(QStringLiteral("file:///srv/%E9%A1%B9%E7%9B%AE/"))
                                 << QStringLiteral("/srv/项目");
    }
    void addArgument()
    {
        QFETCH(QUrl, folder);
        QFETCH(QString, argument);
        // The extra parentheses keep the comma inside the braced list from splitting the QCOMPARE
        // macro arguments.
        QCOMPARE(ProjectCommand::add(folder).arguments(), (QStringList{QStringLiteral("add"), argument}));
    }

    void failures_data()
    {
        QTest::addColumn<QByteArray>("scenario");
        QTest::addColumn<QString>("expected");
        // With a nonzero exit code, stderr becomes the AppError message with surrounding spaces
        // and the newline trimmed.
        QTest::newRow("message trimmed")
            << QByteArray("{\"projectCommand\": {\"stderr\": \"  找不到这个项目。\\n\", \"exitCode\": 2}}")
            << QStringLiteral("AppError: 找不到这个项目。");
        // Stderr holding only whitespace falls back to a fixed message instead of an empty one.
        QTest::newRow("blank message")
            << QByteArray("{\"projectCommand\": {\"stderr\": \" \\n \\n\", \"exitCode\": 1}}")
            << QStringLiteral("AppError: 无法更新项目列表。");
        // Exit code 0 with nothing on stdout is a decoding failure, not an empty list.
        QTest::newRow("empty reply") << QByteArray(
                                            "{\"projectCommand\": {\"stdout\": \"\", \"exitCode\": 0}}")
                                     << QStringLiteral("SystemError: decoding");
        QTest::newRow("not JSON") << QByteArray(
                                         "{\"projectCommand\": {\"stdout\": \"projects\", \"exitCode\": 0}}")
                                  << QStringLiteral("SystemError: decoding");
        // A project without the available field makes the whole reply fail to decode.
        QTest::newRow("project without available")
            << QByteArray("{\"projectCommand\": {\"stdout\": "
                          "\"{\\\"projects\\\":[{\\\"id\\\":\\\"a\\\",\\\"name\\\":\\\"b\\\",\\\"path\\\":"
                          "\\\"/c\\\"}]}\"}}")
            << QStringLiteral("SystemError: decoding");
    }
    void failures()
    {
        QFETCH(QByteArray, scenario);
        QFETCH(QString, expected);
        // Every row runs the list command, so the scenario alone decides the failure.
        const auto outcome = run(ProjectCommand::list(), scenario);
        QVERIFY(std::holds_alternative<QString>(outcome));
        QCOMPARE(std::get<QString>(outcome), expected);
    }

    void scriptFailureCarriesItsMessage()
    {
        // With no scenario the script runs against the empty configuration, where no project has
        // the id "nothing"; std::get throws if a project list came back, failing the test.
        const auto outcome = run(ProjectCommand::remove(QStringLiteral("nothing")));
        QCOMPARE(std::get<QString>(outcome), QStringLiteral("AppError: 找不到这个项目。"));
    }

    void missingNodeFailsToLaunch()
    {
        // The executable is a path in the temporary folder that is never created, so the process
        // cannot start and the failure carries the domain process.
        const auto outcome =
            run(ProjectCommand::list(), std::nullopt, m_directory.filePath(QStringLiteral("no-node")));
        QCOMPARE(std::get<QString>(outcome), QStringLiteral("SystemError: process"));
    }
};

QTEST_GUILESS_MAIN(ProjectCommandTest)
#include "tst_project_command.moc"
