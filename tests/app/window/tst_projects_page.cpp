/*
 * Tests the projects page by building it on a fake project source, a fake clock and a fake folder
 * chooser, answering each project request by hand and checking the widgets, the model's state and
 * the commands that were sent. PageFixture owns these fakes and the page. It records confirmation
 * requests instead of showing a dialog, shows the page with a first list, and moves the clock 3 s
 * ahead to bring on the next periodic refresh. The data-driven state tests work on a bare
 * ProjectsPageState with no widgets. The remaining slots cover refresh timing under window
 * activity and visibility, stale answers around changes, row reuse, how long the error line lasts,
 * removal and addition flows, focus rings, font sizes and screenshots. ChildProjectsSource runs a
 * real child process that never exits, so one test can check that destroying the page ends it.
 */
#include "FakeProjectsPageSource.h"
#include "app/window/core/ProjectsPageModel.h"
#include "app/window/views/ProjectsPage.h"
#include "app/window/views/QtWindowEnvironment.h"
#include "platform/ChildProcess.h"
#include "support/FakeClock.h"
#include "ui/Colors.h"
#include "ui/Controls.h"
#include "ui/MiddleElidedLabel.h"
#include "ui/Screenshots.h"
#include "ui/ShownToolTip.h"
#include "ui/ViewChecks.h"

#include <QCheckBox>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QVBoxLayout>
#include <QWidgetAction>

#include <algorithm>
#include <memory>

#include <signal.h>

using namespace veltrano;
using namespace std::chrono_literals;

// Registration lets ProjectsPanel serve as a QTest data column and be read back with QFETCH.
Q_DECLARE_METATYPE(veltrano::ProjectsPanel)

namespace {

// The display name is a fixed prefix plus the id, and the path sits under /home/user/work/. For
// example, project("gone", false) gives the path /home/user/work/gone with the folder marked
// unavailable, which unavailableFolder then expects as the path tooltip; project("a") is named "项目
// a", the text textSizesIgnoreThePlatformFont looks for.
MacProject project(const QString &id, bool available = true)
{
    return {id, "项目 " + id, "/home/user/work/" + id, available};
}

// Keeps the rows' display order, so tests can compare both content and ordering against one
// QStringList.
QStringList ids(const QList<ProjectRow *> &rows)
{
    QStringList result;
    for (const ProjectRow *row : rows)
        result.append(row->project().id);
    return result;
}

// Runs every project request as a real child that never answers.
class ChildProjectsSource final : public ProjectsPageSource {
    Q_OBJECT
public:
    // Stays 0 until a request has started a child; the test polls for a positive value before
    // destroying the page.
    qint64 pid = 0;

    // The script's only statement sets an interval timer, which keeps the child running until it
    // is stopped from outside. If the script cannot be written, the whole run aborts, because the
    // test that uses this source could not work without it.
    ChildProjectsSource()
    {
        m_script = m_directory.filePath(QStringLiteral("project-command.mjs"));
        QFile file(m_script);
        if (!file.open(QIODevice::WriteOnly) || file.write("setInterval(() => {}, 1 << 30);\n") < 0)
            qFatal("cannot write the project command");
    }

    // The script path comes first, then the command's own arguments. The pid is recorded as soon
    // as the start completes, and the same stop token is passed to both waits, so stopping the
    // request is what ends the wait on a child that never exits by itself.
    QCoro::Task<QList<MacProject>> projects(ProjectCommand command, std::stop_token token) override
    {
        // The environment variable takes precedence; only when it is empty is node searched for on
        // the executable path.
        QString node = qEnvironmentVariable("VELTRANO_NODE_BINARY");
        if (node.isEmpty())
            node = QStandardPaths::findExecutable(QStringLiteral("node"));
        ChildCommand run;
        run.program = node;
        run.arguments = QStringList{m_script} + command.arguments();
        // A real SystemClock is used here, not the fake clock, because the process being timed is
        // real.
        ChildProcess child(m_clock);
        co_await child.start(std::move(run), token);
        pid = child.pid();
        co_await child.finished(token);
        const QList<MacProject> none;
        co_return none;
    }
    // History stays off, the source never reports stopping, and setting history reports no error
    // message.
    bool includeCodexHistory() const override { return false; }
    bool isStopping() const override { return false; }
    std::optional<QString> setCodexHistory(bool) override { return std::nullopt; }

private:
    SystemClock m_clock;
    // The temporary directory, and with it the script, is removed when the source is destroyed.
    QTemporaryDir m_directory;
    QString m_script;
};

// Members are destroyed in reverse order, so the page, declared last, goes before the source,
// clock and chooser it was built on.
struct PageFixture {
    test::FakeProjectsPageSource source;
    test::FakeClock clock;
    test::FakeFileChooser chooser;
    // Holds every confirmation the page asked for, in order.
    QList<ConfirmationRequest> confirmations;
    // Holds only the latest confirm callback. Calling it acts as the user confirming; never
    // calling it acts as a cancel.
    std::function<void()> confirm;
    std::unique_ptr<ProjectsPage> page;

    PageFixture()
    {
        // The hook records the request and stores the callback instead of showing a dialog, so a
        // test decides afterwards whether the change goes ahead.
        page = std::make_unique<ProjectsPage>(
            source, clock, chooser,
            [this](QWidget *, const ConfirmationRequest &request, std::function<void()> confirmed) {
                confirmations.append(request);
                confirm = std::move(confirmed);
            });
        page->resize(620, 520);
    }

    const ProjectsPageState &state() const { return page->model().state(); }
    // Looks a child up by object name and aborts the run if it is missing, so a wrong name fails
    // at once instead of leading to a null dereference.
    template <typename T> T *child(const QString &name) const
    {
        T *found = page->findChild<T *>(name);
        if (!found)
            qFatal("no child %s", qPrintable(name));
        return found;
    }
    // isVisibleTo(page) judges visibility relative to the page, so the answer does not depend on
    // whether the page window itself is on screen.
    bool shows(const QString &name) const { return child<QWidget>(name)->isVisibleTo(page.get()); }
    QString errorLine() const
    {
        auto *line = child<ui::SymbolLabel>("projectsError");
        // A hidden error line reads as an empty string, so "no error" and a message are compared
        // through one QString.
        return line->isVisibleTo(page.get()) ? line->text() : QString();
    }
    // Shows the page and answers its first refresh.
    void showWith(QList<MacProject> projects)
    {
        page->show();
        // Showing the page sends exactly one list request; it stays open until it is answered on
        // the next line.
        QTRY_COMPARE(source.requests.size(), 1);
        source.last()->succeed(std::move(projects));
        // A single sleeper on the fake clock means the refresh loop has taken the answer and is
        // now waiting out its interval.
        QTRY_COMPARE(clock.sleepers(), 1);
        settle();
        // A row the render added is shown on a later turn of the event loop, then laid out.
        QTRY_VERIFY(rowsShown());
        // Flushes the posted layout requests so row geometry is current for grabs, tooltips and
        // screenshots.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
    bool rowsShown() const
    {
        const QList<ProjectRow *> rows = page->rows();
        // all_of over no rows is true, so showWith({}) does not wait forever.
        return std::all_of(rows.cbegin(), rows.cend(), [](const QWidget *row) { return row->isVisible(); });
    }
    // The next periodic refresh, asked and still open.
    std::shared_ptr<test::ProjectRequest> nextRefresh()
    {
        const qsizetype before = source.requests.size();
        // 3 s is the periodic refresh interval the tests rely on; moving the fake clock wakes the
        // loop's sleeper.
        clock.advance(3s);
        // Returns null when the advance started no request (or more than one), which tests use to
        // prove that a turn was skipped.
        if (source.requests.size() != before + 1)
            return nullptr;
        return source.last();
    }
    // Runs the events that are already pending, so resumed coroutines and queued updates take
    // effect before the next check.
    void settle() const { QTest::qWait(0); }
};

} // namespace

class ProjectsPageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void panelAndErrorLine_data()
    {
        // -1 leaves projects unset (no list yet); 0 sets an empty list, which is a different
        // state.
        QTest::addColumn<int>("projects"); // -1 for none yet
        QTest::addColumn<QString>("loadError");
        QTest::addColumn<QString>("actionError");
        QTest::addColumn<ProjectsPanel>("panel");
        QTest::addColumn<QString>("errorLine");

        QTest::newRow("first display") << -1 << ""
                                       << "" << ProjectsPanel::loading << "";
        // A load error before any list gives the nothing panel: neither loading nor empty, only
        // the error line.
        QTest::newRow("first refresh failed") << -1 << "读不到"
                                              << "" << ProjectsPanel::nothing << "读不到";
        QTest::newRow("empty list") << 0 << ""
                                    << "" << ProjectsPanel::empty << "";
        QTest::newRow("rows") << 2 << ""
                              << "" << ProjectsPanel::rows << "";
        QTest::newRow("rows, refresh failed") << 2 << "读不到"
                                              << "" << ProjectsPanel::rows << "读不到";
        // When both errors are set, the action error is the one shown.
        QTest::newRow("change failed first") << 2 << "读不到"
                                             << "加不上" << ProjectsPanel::rows << "加不上";
        // An action error before any list keeps the loading panel, unlike a load error.
        QTest::newRow("change failed before any list") << -1 << ""
                                                       << "加不上" << ProjectsPanel::loading << "加不上";
    }
    void panelAndErrorLine()
    {
        QFETCH(int, projects);
        QFETCH(QString, loadError);
        QFETCH(QString, actionError);
        QFETCH(ProjectsPanel, panel);
        QFETCH(QString, errorLine);

        // The state is built directly, with no page, so only its own derivation of panel and error
        // line is under test.
        ProjectsPageState state;
        if (projects >= 0) {
            // Assigning an empty list first is what makes a count of 0 mean loaded and empty
            // rather than not loaded.
            state.projects = QList<MacProject>();
            for (int index = 0; index < projects; ++index)
                state.projects->append(project(QString::number(index)));
        }
        if (!loadError.isEmpty())
            state.loadError = loadError;
        if (!actionError.isEmpty())
            state.actionError = actionError;
        QCOMPARE(state.panel(), panel);
        QCOMPARE(state.errorLine().value_or(QString()), errorLine);
    }

    void removalTexts()
    {
        // The detail is the project's path as given, spaces included, and the title is built from
        // the project's name.
        const ConfirmationRequest request =
            ConfirmationRequest::projectRemoval({"p1", "网站", "/srv/网站 源码", true});
        QCOMPARE(request.title, QStringLiteral("从 Veltrano 移除 网站？"));
        QCOMPARE(request.message,
                 QStringLiteral("此项目及会话将被隐藏，本机文件和 Agent 原始历史会保留。重新添加同一文件夹"
                                "即可恢复显示。"));
        QCOMPARE(request.action, QStringLiteral("移除"));
        QCOMPARE(request.symbol, std::optional<QString>("folder.badge.minus"));
        QCOMPARE(request.detail, std::optional<QString>("/srv/网站 源码"));
    }

    void firstDisplay_data()
    {
        QTest::addColumn<int>("count");
        QTest::newRow("rows") << 2;
        QTest::newRow("empty") << 0;
    }
    void firstDisplay()
    {
        QFETCH(int, count);
        PageFixture fixture;
        // Nothing is requested while the page is hidden.
        QVERIFY(fixture.source.requests.isEmpty()); // nothing before the page is shown
        fixture.page->show();
        QTRY_COMPARE(fixture.source.commands(), QStringList{"list"});
        // While the first list is open, only the loading panel shows and there are no rows.
        QVERIFY(fixture.shows("projectsLoading"));
        QVERIFY(!fixture.shows("projectsEmpty"));
        QVERIFY(fixture.page->rows().isEmpty());

        QList<MacProject> listed;
        for (int index = 0; index < count; ++index)
            listed.append(project(QString::number(index)));
        fixture.source.last()->succeed(listed);
        QTRY_VERIFY(!fixture.shows("projectsLoading"));
        // An empty answer shows the empty panel; two projects show two rows and no empty panel.
        QCOMPARE(fixture.shows("projectsEmpty"), count == 0);
        QCOMPARE(fixture.page->rows().size(), count);
        QCOMPARE(fixture.errorLine(), QString());
    }

    void firstRefreshFails()
    {
        PageFixture fixture;
        fixture.page->show();
        QTRY_COMPARE(fixture.source.requests.size(), 1);
        fixture.source.last()->fail(QStringLiteral("无法更新项目列表。"));
        QTRY_COMPARE(fixture.errorLine(), QStringLiteral("无法更新项目列表。"));
        // After a first failure, neither the loading panel nor the empty panel shows; only the
        // error line does.
        QVERIFY(!fixture.shows("projectsLoading"));
        QVERIFY(!fixture.shows("projectsEmpty"));
        QVERIFY(fixture.page->rows().isEmpty());

        // The loop still waits for its next turn after a failure, and a later success both fills
        // the rows and clears the load error.
        QTRY_COMPARE(fixture.clock.sleepers(), 1);
        auto refresh = fixture.nextRefresh();
        QVERIFY(refresh);
        refresh->succeed({project("a")});
        QTRY_COMPARE(ids(fixture.page->rows()), QStringList{"a"});
        QCOMPARE(fixture.errorLine(), QString());
    }

    void refreshFailsAfterSuccess()
    {
        PageFixture fixture;
        fixture.showWith({project("a"), project("b")});
        auto refresh = fixture.nextRefresh();
        QVERIFY(refresh);
        refresh->fail(QStringLiteral("项目脚本出错"));
        QTRY_COMPARE(fixture.errorLine(), QStringLiteral("项目脚本出错"));
        // A failed refresh keeps the rows from the last success while showing the message.
        QCOMPARE(ids(fixture.page->rows()), (QStringList{"a", "b"}));
    }

    // A refresh asked before an addition and answered while or after it runs changes nothing.
    void staleRefreshDropped_data()
    {
        QTest::addColumn<bool>("refreshAnsweredFirst");
        QTest::newRow("answered while the addition runs") << true;
        QTest::newRow("answered after the addition") << false;
    }
    void staleRefreshDropped()
    {
        QFETCH(bool, refreshAnsweredFirst);
        PageFixture fixture;
        fixture.page->show();
        QTRY_COMPARE(fixture.source.requests.size(), 1);
        auto refresh = fixture.source.last();

        fixture.page->addButton()->click();
        fixture.chooser.answer(QStringLiteral("/home/user/new project"));
        // The chooser's answer sends the add command at once, since the commands are checked
        // without waiting.
        QCOMPARE(fixture.source.commands(), (QStringList{"list", "add /home/user/new project"}));
        auto addition = fixture.source.last();
        if (refreshAnsweredFirst) {
            refresh->succeed({project("old")});
            fixture.settle();
            // The list answer, asked before the addition and arriving while it runs, is dropped:
            // projects stays unset and loading stays shown.
            QVERIFY(!fixture.state().projects.has_value());
            QVERIFY(fixture.shows("projectsLoading"));
            addition->succeed({project("old"), project("new")});
        } else {
            addition->succeed({project("old"), project("new")});
            // In the other order the addition's list is applied first, and the later stale answer
            // must not take "new" away again.
            QTRY_COMPARE(ids(fixture.page->rows()), (QStringList{"old", "new"}));
            refresh->succeed({project("old")});
        }
        QTRY_COMPARE(ids(fixture.page->rows()), (QStringList{"old", "new"}));
        fixture.settle();
        QVERIFY(!fixture.state().isUpdating);
        QCOMPARE(ids(fixture.page->rows()), (QStringList{"old", "new"}));
        // After the one addition, mutationID is 1 in both orders.
        QCOMPARE(fixture.state().mutationID, 1);
    }

    void controlsDisabledWhileChangeRuns()
    {
        PageFixture fixture;
        fixture.showWith({project("a"), project("b")});
        fixture.page->addButton()->click();
        fixture.chooser.answer(QStringLiteral("/home/user/c"));
        // While the addition runs, the add button and every row's menu button are disabled.
        QTRY_VERIFY(!fixture.page->addButton()->isEnabled());
        for (ProjectRow *row : fixture.page->rows())
            QVERIFY(!row->menuButton()->isEnabled());

        // A second change is ignored; the periodic refresh skips its turn.
        fixture.page->model().remove(QStringLiteral("a"));
        // The 3 s turn sends nothing while a change runs, yet the loop keeps one sleeper, so
        // refreshing resumes afterwards, as the last check of this test shows.
        QVERIFY(!fixture.nextRefresh());
        QTRY_COMPARE(fixture.clock.sleepers(), 1);
        QCOMPARE(fixture.source.commands(), (QStringList{"list", "add /home/user/c"}));

        fixture.source.last()->succeed({project("a"), project("b"), project("c")});
        QTRY_VERIFY(fixture.page->addButton()->isEnabled());
        for (ProjectRow *row : fixture.page->rows())
            QVERIFY(row->menuButton()->isEnabled());
        QCOMPARE(ids(fixture.page->rows()), (QStringList{"a", "b", "c"}));
        QVERIFY(fixture.nextRefresh());
    }

    void failedAdditionKeepsItsMessage()
    {
        PageFixture fixture;
        fixture.showWith({project("a")});
        fixture.page->model().add(QStringLiteral("/nowhere"));
        // A failed addition sets the action error; the rows stay as they were.
        fixture.source.last()->fail(QStringLiteral("文件夹不存在。"));
        QTRY_COMPARE(fixture.errorLine(), QStringLiteral("文件夹不存在。"));
        QCOMPARE(ids(fixture.page->rows()), QStringList{"a"});

        // A successful refresh keeps it.
        auto refresh = fixture.nextRefresh();
        QVERIFY(refresh);
        // A successful list clears the load error only, so the action error remains on the line.
        refresh->succeed({project("a")});
        fixture.settle();
        QCOMPARE(fixture.errorLine(), QStringLiteral("文件夹不存在。"));

        // A successful switch change clears it.
        fixture.page->historySwitch()->click();
        // Clicking the switch succeeds with the fake's defaults, and that success clears the
        // action error.
        QTRY_COMPARE(fixture.errorLine(), QString());

        // The next change clears it as soon as it starts.
        fixture.page->model().add(QStringLiteral("/nowhere"));
        fixture.source.last()->fail(QStringLiteral("文件夹不存在。"));
        QTRY_COMPARE(fixture.errorLine(), QStringLiteral("文件夹不存在。"));
        // Starting the removal clears the error line before its answer comes.
        fixture.page->model().remove(QStringLiteral("a"));
        QTRY_COMPARE(fixture.errorLine(), QString());
        // Removing the last project with an empty answer leads to the empty panel.
        fixture.source.last()->succeed({});
        QTRY_VERIFY(fixture.shows("projectsEmpty"));
    }

    void windowBecomesInactive()
    {
        PageFixture fixture;
        fixture.showWith({project("a")});

        // One more refresh at once, then no more.
        fixture.page->setWindowActive(false);
        // Going inactive sends one more list at once and cancels the waiting sleep, leaving no
        // sleeper.
        QCOMPARE(fixture.source.commands(), (QStringList{"list", "list"}));
        QCOMPARE(fixture.clock.sleepers(), 0);
        fixture.source.last()->succeed({project("a"), project("b")});
        QTRY_COMPARE(fixture.page->rows().size(), 2);
        fixture.settle();
        QCOMPARE(fixture.clock.sleepers(), 0);
        // With no sleeper, 30 s of fake time brings no further request.
        fixture.clock.advance(30s);
        QCOMPARE(fixture.source.requests.size(), 2);

        // In front again: a refresh at once, then every 3 s.
        fixture.page->setWindowActive(true);
        // Becoming active sends a refresh immediately, before any clock advance, and the loop then
        // waits its 3 s again.
        QCOMPARE(fixture.source.requests.size(), 3);
        fixture.source.last()->succeed({project("a")});
        QTRY_COMPARE(fixture.clock.sleepers(), 1);
        auto refresh = fixture.nextRefresh();
        QVERIFY(refresh);
        refresh->succeed({project("a")});
        QTRY_COMPARE(fixture.clock.sleepers(), 1);
        QVERIFY(fixture.nextRefresh());
    }

    // The loop is the page's: a hidden page stops refreshing, and a refresh that was waiting is dropped.
    void hiddenPageStopsRefreshing()
    {
        PageFixture fixture;
        fixture.showWith({project("a")});
        // This periodic request is still open when the page is hidden.
        auto refresh = fixture.nextRefresh();
        fixture.page->hide();
        refresh->succeed({});
        fixture.settle();
        // Dropped: an empty list would have arrived as one; the left page holds none.
        QVERIFY(!fixture.state().projects);
        QCOMPARE(fixture.clock.sleepers(), 0);
        fixture.page->show();
        // Showing again sends a new list at once: the first list, the periodic one, and this one
        // make 3.
        QCOMPARE(fixture.source.requests.size(), 3);
    }

    // A page that was left starts afresh when it is shown again: "正在读取项目…", no old rows, no old
    // error line; a change still running for the old page changes nothing in the new one. A
    // minimised window keeps the page as it was.
    void leftPageStartsAfresh()
    {
        PageFixture fixture;
        fixture.showWith({project("a")});
        fixture.nextRefresh()->fail(QStringLiteral("读不到项目。"));
        QTRY_COMPARE(fixture.errorLine(), QStringLiteral("读不到项目。"));
        // The removal is left open across the hide and show.
        fixture.page->model().remove(QStringLiteral("a"));
        auto removal = fixture.source.last();

        fixture.page->hide();
        fixture.page->show();
        fixture.settle();
        QVERIFY(fixture.shows("projectsLoading"));
        QVERIFY(fixture.page->rows().isEmpty());
        QCOMPARE(fixture.errorLine(), QString());
        // The old removal still runs, but the page shown again is not blocked by it.
        QVERIFY(fixture.page->addButton()->isEnabled());
        // The old removal's failure writes no error into the new page, which keeps waiting for its
        // own first list.
        removal->fail(QStringLiteral("移除失败。"));
        fixture.settle();
        QCOMPARE(fixture.errorLine(), QString());
        QVERIFY(fixture.shows("projectsLoading"));
        // The last request is the new page's first list, sent on show after the removal.
        fixture.source.last()->succeed({project("b")});
        QTRY_COMPARE(ids(fixture.page->rows()), QStringList{"b"});

        // Minimised and restored (the page is its own window here): not a leave.
        fixture.page->showMinimized();
        fixture.settle();
        // The model counts a minimised page as not shown, yet after restoring the rows are still
        // there, so minimising does not reset the page.
        QVERIFY(!fixture.page->model().isShown());
        fixture.page->showNormal();
        fixture.settle();
        QCOMPARE(ids(fixture.page->rows()), QStringList{"b"});
    }

    // In front means the application is active and the window shown: a sheet or chooser of the
    // window's own taking the focus keeps the refresh going; minimising the window stops it.
    void activeWhileTheWindowIsInFront()
    {
        PageFixture fixture;
        QWidget window;
        auto *layout = new QVBoxLayout(&window);
        // Adding the page to the layout reparents it into the window.
        layout->addWidget(fixture.page.get());
        // The fixture owns the page, not the window.
        const auto release = qScopeGuard([&] { fixture.page->setParent(nullptr); });
        QtWindowEnvironment environment;
        environment.setRoot(&window);
        // From here on, the page takes its active state from the environment instead of from
        // setWindowActive.
        fixture.page->followWindow(environment);
        window.show();
        window.activateWindow();
        QTRY_VERIFY(environment.isMainWindowKey());
        QTRY_VERIFY(fixture.page->model().isWindowActive());

        QDialog sheet(&window);
        sheet.setWindowModality(Qt::WindowModal);
        sheet.show();
        sheet.activateWindow();
        // A window-modal dialog of the main window now has the focus, so the main window is no
        // longer key, yet the application is still active and so is the page.
        QTRY_COMPARE(QGuiApplication::focusWindow(), sheet.windowHandle());
        QVERIFY(!environment.isMainWindowKey());
        QVERIFY(environment.isMainWindowActive());
        QVERIFY(fixture.page->model().isWindowActive());
        sheet.hide();

        window.showMinimized();
        // Minimising makes the page inactive, which stops periodic refreshing.
        QTRY_VERIFY(!fixture.page->model().isWindowActive());
    }

    void unavailableFolder()
    {
        PageFixture fixture;
        fixture.showWith({project("here"), project("gone", false)});
        const QList<ProjectRow *> rows = fixture.page->rows();
        QCOMPARE(rows.size(), 2);
        // The label is checked against its own row, so the result does not depend on the page
        // window being exposed.
        QVERIFY(!rows[0]->unavailableLabel()->isVisibleTo(rows[0]));
        QCOMPARE(rows[0]->folderColor(), ui::systemColor(ui::SystemColor::blue, rows[0]));
        QVERIFY(rows[1]->unavailableLabel()->isVisibleTo(rows[1]));
        QCOMPARE(rows[1]->unavailableLabel()->text(), QStringLiteral("文件夹不可用"));
        QCOMPARE(rows[1]->unavailableLabel()->palette().color(QPalette::WindowText),
                 ui::systemColor(ui::SystemColor::orange, rows[1]));
        // An unavailable folder shows its folder icon in secondaryLabel instead of blue, and its
        // label in orange.
        QCOMPARE(rows[1]->folderColor(), ui::systemColor(ui::SystemColor::secondaryLabel, rows[1]));
        QCOMPARE(rows[1]->pathLabel()->toolTip(), QStringLiteral("/home/user/work/gone"));
        // The accessible name is built from the project's display name.
        QCOMPARE(rows[1]->menuButton()->accessibleName(), QStringLiteral("项目 gone 更多操作"));

        // The folder comes back: the same row changes in place.
        auto refresh = fixture.nextRefresh();
        refresh->succeed({project("here"), project("gone")});
        QTRY_VERIFY(!rows[1]->unavailableLabel()->isVisibleTo(rows[1]));
        // rowsCreated stays at 2, so the row that became available again was updated, not
        // replaced.
        QCOMPARE(fixture.page->rowsCreated(), 2);
    }

    // A folder's name and path come from outside: a folder named like markup reads as written in
    // its row's tooltips.
    void markupFolderNameShowsAsWritten()
    {
        QTemporaryDir parent;
        QVERIFY(parent.isValid());
        const QString name = QStringLiteral("<b>x</b>");
        const QString path = parent.filePath(name); // the folder "b>" inside "<b>x<"
        // A real folder with this path is created on disk before the page shows it.
        QVERIFY(QDir().mkpath(path));
        PageFixture fixture;
        fixture.showWith({{QStringLiteral("markup"), name, path, true}});
        // Tooltips need an exposed window before they can be shown.
        QVERIFY(QTest::qWaitForWindowExposed(fixture.page.get()));
        const QList<ProjectRow *> rows = fixture.page->rows();
        QCOMPARE(rows.size(), 1);

        // The shown tooltip equals the path character for character, so the markup in it was not
        // interpreted.
        QCOMPARE(test::shownToolTip(rows[0]->pathLabel()), path);
        ui::MiddleElidedLabel *nameLabel = nullptr;
        // The name label is found by its full text, because the text it displays may be elided.
        for (auto *label : rows[0]->findChildren<ui::MiddleElidedLabel *>())
            if (label->fullText() == name)
                nameLabel = label;
        QVERIFY(nameLabel);
        QCOMPARE(test::shownToolTip(nameLabel), name);
        // Hides the tooltip so it does not remain on screen into later tests.
        QToolTip::hideText();
    }

    void removal_data()
    {
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("cancelled") << false;
        QTest::newRow("confirmed") << true;
    }
    void removal()
    {
        QFETCH(bool, confirmed);
        PageFixture fixture;
        fixture.showWith({project("a"), project("b")});
        ProjectRow *row = fixture.page->rows().at(1);
        // The menu's actions are read only after rebuildMenu has been called.
        row->menuButton()->rebuildMenu();
        const QList<QAction *> actions = row->menuButton()->popupMenu()->actions();
        QCOMPARE(actions.size(), 1);
        QCOMPARE(actions[0]->text(), QStringLiteral("从 Veltrano 移除…"));
        actions[0]->trigger();
        QCOMPARE(fixture.confirmations.size(), 1);
        // The request equals one built from the second row's project, so the row passes its own
        // project on.
        QCOMPARE(fixture.confirmations[0], ConfirmationRequest::projectRemoval(project("b")));

        // A cancel is modelled by never calling the stored callback; only the confirmed case sends
        // "remove b".
        if (confirmed)
            fixture.confirm();
        fixture.settle();
        const QStringList expected = confirmed ? QStringList{"list", "remove b"} : QStringList{"list"};
        QCOMPARE(fixture.source.commands(), expected);
    }

    void addThroughChooser_data()
    {
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<QStringList>("commands");
        QTest::newRow("cancelled") << "" << QStringList{"list"};
        QTest::newRow("a folder with spaces")
            << "/home/user/my project" << QStringList{"list", "add /home/user/my project"};
    }
    void addThroughChooser()
    {
        QFETCH(QString, chosen);
        QFETCH(QStringList, commands);
        PageFixture fixture;
        fixture.showWith({});
        QCOMPARE(fixture.page->addButton()->text(), QStringLiteral("添加项目"));
        fixture.page->addButton()->click();
        QCOMPARE(fixture.chooser.asked.size(), 1);
        QCOMPARE(fixture.chooser.asked[0].kind, ui::FileChoice::Kind::directory);
        QCOMPARE(fixture.chooser.asked[0].prompt, QStringLiteral("添加项目"));
        QCOMPARE(fixture.chooser.asked[0].message, QStringLiteral("选择要在手机上使用的项目文件夹"));
        // An empty chosen string stands for a cancelled chooser and is sent as nullopt.
        fixture.chooser.answer(chosen.isEmpty() ? std::nullopt : std::optional<QString>(chosen));
        QCOMPARE(fixture.source.commands(), commands);
        // The page is updating only when a folder was chosen; a cancel sends nothing and stays
        // idle.
        QCOMPARE(fixture.state().isUpdating, !chosen.isEmpty());
    }

    void historySwitch()
    {
        PageFixture fixture;
        fixture.showWith({});
        QCheckBox *toggle = fixture.page->historySwitch();
        QCOMPARE(toggle->accessibleName(), QStringLiteral("在手机上查看其他项目的 Codex 历史（只读）"));
        QVERIFY(toggle->isEnabled());
        QVERIFY(!toggle->isChecked());

        // A failed save springs back and shows why.
        fixture.source.historyFailure = QStringLiteral("无法写入配置文件。");
        // The first click asks to turn history on; the fake fails the save.
        toggle->click();
        QCOMPARE(fixture.source.historyCalls, QStringList{"true"});
        QTRY_COMPARE(fixture.errorLine(), QStringLiteral("无法写入配置文件。"));
        // After the failure the switch is back off, so the next click asks for true again.
        QVERIFY(!toggle->isChecked());

        fixture.source.historyFailure.reset();
        toggle->click();
        QTRY_COMPARE(fixture.errorLine(), QString());
        QVERIFY(toggle->isChecked());
        // A successful save keeps the switch on and clears the error line.
        QCOMPARE(fixture.source.historyCalls, (QStringList{"true", "true"}));

        // Once the source reports stopping and publishes that, the switch is disabled.
        fixture.source.stopping = true;
        fixture.source.publish();
        QTRY_VERIFY(!toggle->isEnabled());
    }

    // A row's menu button shows one whole ring on keyboard focus, at least 3:1 against the row,
    // and nothing of the style's own focus frame inside it.
    void menuButtonFocusRing()
    {
        PageFixture fixture;
        // A fixed light palette with a filled background gives the contrast check a known
        // background.
        fixture.page->setPalette(ui::standardPalette(ui::Appearance::light));
        fixture.page->setAutoFillBackground(true);
        fixture.showWith({project("a"), project("b")});
        fixture.page->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(fixture.page.get()));
        ui::MenuButton *menu = fixture.page->rows().at(1)->menuButton();
        // Grabbed before focus, for comparison with the focused button below.
        const QImage plain = menu->grab().toImage();
        menu->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(menu->hasFocus());
        const double ring = test::ringContrast(menu);
        QVERIFY2(ring >= 3.0, qPrintable(QStringLiteral("ring contrast %1").arg(ring)));
        // Zero differing pixels means focus changes nothing inside the button's own rectangle.
        QCOMPARE(test::differingPixels(menu->grab().toImage(), plain), 0);
    }

    // The history switch shows one whole ring on keyboard focus, at least 3:1 against its panel.
    void historySwitchFocusRing()
    {
        PageFixture fixture;
        fixture.page->setPalette(ui::standardPalette(ui::Appearance::light));
        fixture.page->setAutoFillBackground(true);
        fixture.showWith({project("a")});
        fixture.page->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(fixture.page.get()));
        QCheckBox *toggle = fixture.page->historySwitch();
        // Clearing first makes the focus arrive now, with the Tab reason, even if the switch
        // already held it.
        toggle->clearFocus();
        toggle->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(toggle->hasFocus());
        const double ring = test::ringContrast(toggle);
        QVERIFY2(ring >= 3.0, qPrintable(QStringLiteral("ring contrast %1").arg(ring)));
    }

    // The switch's label keeps the page's size under a platform font of another size, like the
    // rows' names and paths.
    void textSizesIgnoreThePlatformFont_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pixels");
        QTest::newRow("title") << "项目" << 28;
        QTest::newRow("name") << "项目 a" << 16;
        QTest::newRow("path") << "/home/user/work/a" << 12;
        QTest::newRow("history switch") << "在手机上查看其他项目的 Codex 历史（只读）" << 13;
    }
    void textSizesIgnoreThePlatformFont()
    {
        QFETCH(QString, text);
        QFETCH(int, pixels);
        // Created before the fixture, so the page is built while it is in effect.
        const test::PlatformFont platform;
        PageFixture fixture;
        fixture.showWith({project("a")});
        QWidget *shown = test::widgetShowing(fixture.page.get(), text);
        QVERIFY2(shown, qPrintable(text));
        QCOMPARE(QFontInfo(shown->font()).pixelSize(), pixels);
        // An empty joined list means no text on the page uses the platform size.
        QCOMPARE(test::textsInThePlatformSize(fixture.page.get()).join(" | "), QString());
    }

    // A change outlives the page and then writes nothing; a refresh of a page that has gone neither.
    void pageGoneWhileRequestsRun()
    {
        auto fixture = std::make_unique<PageFixture>();
        fixture->showWith({project("a")});
        auto refresh = fixture->nextRefresh();
        fixture->page->model().remove(QStringLiteral("a"));
        auto removal = fixture->source.last();
        // The page is destroyed while both the removal and the refresh are still open, and they
        // are answered afterwards.
        fixture->page.reset();
        removal->succeed({});
        refresh->succeed({project("a")});
        QTest::qWait(0);
        // No refresh loop is left waiting on the clock once the page is gone.
        QCOMPARE(fixture->clock.sleepers(), 0);
    }

    // A page that goes away ends the project command its refresh waits for.
    void pageGoneEndsItsRefreshCommand()
    {
        ChildProjectsSource source;
        test::FakeClock clock;
        test::FakeFileChooser chooser;
        auto page = std::make_unique<ProjectsPage>(
            source, clock, chooser, [](QWidget *, const ConfirmationRequest &, std::function<void()>) {});
        page->show();
        // Waits until the first refresh has actually started its child.
        QTRY_VERIFY(source.pid > 0);
        page.reset();
        // Signal 0 sends nothing and only tests whether the pid still exists; a nonzero result
        // means the child has gone.
        QTRY_VERIFY(::kill(static_cast<pid_t>(source.pid), 0) != 0);
    }

    // An unchanged list rebuilds no row.
    void unchangedRefreshKeepsRows()
    {
        PageFixture fixture;
        fixture.showWith({project("a"), project("b")});
        QCOMPARE(fixture.page->rowsCreated(), 2);
        for (int turn = 0; turn < 3; ++turn) {
            auto refresh = fixture.nextRefresh();
            refresh->succeed({project("a"), project("b")});
            // Waiting for the sleeper before the next advance ensures each advance finds the loop
            // waiting and starts exactly one request.
            QTRY_COMPARE(fixture.clock.sleepers(), 1);
        }
        QCOMPARE(fixture.page->rowsCreated(), 2);
        // A reordered list moves the rows it has.
        auto refresh = fixture.nextRefresh();
        refresh->succeed({project("b"), project("a")});
        QTRY_COMPARE(ids(fixture.page->rows()), (QStringList{"b", "a"}));
        // Reordering moves the existing rows; none is built anew.
        QCOMPARE(fixture.page->rowsCreated(), 2);
    }

    void screenshots()
    {
        // Loading state: the first list is never answered.
        PageFixture loading;
        loading.page->show();
        QVERIFY(!ui::saveScreenshots(loading.page.get(), "projects-page-loading").isEmpty());

        PageFixture empty;
        empty.showWith({});
        empty.settle();
        QVERIFY(!ui::saveScreenshots(empty.page.get(), "projects-page-empty").isEmpty());

        PageFixture rows;
        rows.source.history = true;
        // The rows combine a long name for middle elision, a deep path, and an unavailable folder,
        // with history switched on.
        rows.showWith({{"1", "Veltrano", "/home/user/src/veltrano", true},
                       {"2", "一个名字非常非常长的项目，用来看看中间省略的样子",
                        "/home/user/一个/很深/很深/很深/很深/的/目录/里的/项目", true},
                       {"3", "旧网站", "/media/backup/旧网站", false}});
        rows.page->model().add(QStringLiteral("/nowhere"));
        rows.source.last()->fail(QStringLiteral("找不到这个文件夹。"));
        QTRY_COMPARE(rows.errorLine(), QStringLiteral("找不到这个文件夹。"));
        // After the failed addition the add button is enabled again, so the screenshot shows idle
        // controls together with the error line.
        QVERIFY(rows.page->addButton()->isEnabled());
        QVERIFY(!ui::saveScreenshots(rows.page.get(), "projects-page-rows").isEmpty());
    }
};

// Supplies main, creating the application object the widget tests need and running every private
// slot as a test.
QTEST_MAIN(ProjectsPageTest)
#include "tst_projects_page.moc"
