/*
 * Drives two pages over the real controllers behind their live sources: the DeepSeek connection
 * sheet over a host controller, and the update panel over an update controller. Fakes are used
 * only at the edges: a chooser that always cancels, a release source that answers at once, a fake
 * clock and a defaults file in a temporary folder. Each case clicks the page's buttons and then
 * waits, with the QTRY macros, for the texts that the controllers' answers put on screen.
 */
#include "app/host/HostControllerFixture.h"
#include "app/shell/live/LiveDeepSeekSource.h"
#include "app/shell/live/LiveUpdatePanelSource.h"
#include "app/updates/ReleaseManifest.h"
#include "app/updates/core/ReleaseSource.h"
#include "app/updates/views/MacUpdatePanel.h"
#include "app/window/FakeAgentsPageSource.h"
#include "app/window/views/DeepSeekConnectionSheet.h"
#include "platform/UserDefaults.h"
#include "support/FakeClock.h"
#include "ui/FileChooser.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace veltrano;

namespace {

// Reports a cancel at once by calling done with no path, and never shows a dialog.
class FakeChooser final : public ui::FileChooser {
public:
    void choose(QWidget *, const ui::FileChoice &, std::function<void(std::optional<QString>)> done) override
    {
        done(std::nullopt);
    }
};

// Loopback address given both to the controller and to each fake release; nothing here ever
// connects to it.
const QString kRelay = QStringLiteral("http://127.0.0.1:9");

// Answers every fetch with one release and every download with a saved file, at once.
class ImmediateReleaseSource final : public ReleaseSource {
public:
    explicit ImmediateReleaseSource(QString folder) : m_folder(std::move(folder)) {}

    // Ignores the address and the stop token, and returns the same release on every fetch.
    QCoro::Task<std::optional<MacRelease>> fetch(QString, std::stop_token) override
    {
        co_return test::manifestRelease(12, kRelay);
    }
    QString downloadsFolder() override { return m_folder; }
    QCoro::Task<QUrl> download(MacRelease release, QString folder, Progress progress,
                               std::stop_token) override
    {
        // Reports half the progress once before finishing.
        progress(0.5);
        // Builds the file URL from the folder and the release's version name, for example
        // ".../Veltrano-macos-1.12.zip", which the update case expects as the shown package.
        co_return QUrl::fromLocalFile(folder + QStringLiteral("/Veltrano-macos-") + release.versionName +
                                      QStringLiteral(".zip"));
    }

private:
    QString m_folder;
};

// Returns the first button with exactly this text that is visible within the panel, or nullptr if
// there is none.
QPushButton *visibleButton(const QWidget &panel, const QString &text)
{
    for (QPushButton *button : panel.findChildren<QPushButton *>()) {
        if (button->isVisibleTo(&panel) && button->text() == text)
            return button;
    }
    return nullptr;
}

// Matches a label's whole text, and only labels that are visible within the panel count.
bool showsText(const QWidget &panel, const QString &text)
{
    for (QLabel *label : panel.findChildren<QLabel *>()) {
        if (label->isVisibleTo(&panel) && label->text() == text)
            return true;
    }
    return false;
}

} // namespace

// The live sources over the real controllers, seen through the pages that read them.
class LiveSourcesTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // A failed "再次打开 DeepSeek" reaches the desktop page's problem line through the real host
    // controller: the desktop application is not installed.
    void failedReopenShowsThroughTheRealController()
    {
        QTemporaryDir applications;
        // Keeps the old value and tells an unset variable apart from an empty one, so the guard
        // can restore exactly what was there.
        const std::optional<QByteArray> previous =
            qEnvironmentVariableIsSet("VELTRANO_APPLICATION_DIRS")
                ? std::optional<QByteArray>(qgetenv("VELTRANO_APPLICATION_DIRS"))
                : std::nullopt;
        // Points the application search at an empty folder, so the desktop application cannot be
        // found.
        qputenv("VELTRANO_APPLICATION_DIRS", QFile::encodeName(applications.path()));
        // The guard runs on every way out of the case, including an early return from a failed
        // check.
        const auto restore = qScopeGuard([&] {
            if (previous)
                qputenv("VELTRANO_APPLICATION_DIRS", *previous);
            else
                qunsetenv("VELTRANO_APPLICATION_DIRS");
        });
        // The controller is made while the variable points at the empty folder.
        test::ControllerFixture host;
        std::unique_ptr<HostController> controller = host.make();
        LiveDeepSeekSource source(*controller);
        test::FakeAgentsPageSource launcher;
        FakeChooser chooser;
        DeepSeekSheetState state;
        const QString home = controller->configuration().approvedDeepSeekHomes().first();
        // Puts the sheet in the guidance state, whose primary button is the reopen button checked
        // below.
        state.beginGuidance(home, false);
        DeepSeekConnectionSheet sheet(launcher, source, state, chooser, [] {});
        sheet.show();
        auto *problem = sheet.findChild<QLabel *>("problem");
        QVERIFY(!problem->isVisibleTo(&sheet));
        QCOMPARE(sheet.primaryButton()->text(), QStringLiteral("再次打开 DeepSeek"));
        sheet.primaryButton()->click();
        // The failure arrives asynchronously through the controller, so the case waits for the
        // text and then for the line to show.
        QTRY_COMPARE(problem->text(), QStringLiteral("找不到 DeepSeek Harness 桌面应用。"));
        QTRY_VERIFY(problem->isVisibleTo(&sheet));
    }
    // Over the real update controller: the manual check finds a release, the download saves it.
    void updatePanelDrivesTheUpdateController()
    {
        QTemporaryDir directory;
        UserDefaults defaults(directory.filePath(QStringLiteral("defaults.json")));
        test::FakeClock clock;
        ImmediateReleaseSource releases(directory.path());
        // The current version "1.3" is what the panel shows as "当前版本 1.3".
        MacUpdateController controller(kRelay, defaults, 3, QStringLiteral("1.3"), clock, releases);
        LiveUpdatePanelSource source(controller);
        MacUpdatePanel panel(source, UpdatePresentation::manual, {});
        panel.show();
        QVERIFY(showsText(panel, QStringLiteral("当前版本 1.3")));
        // A manual check, which makes the controller fetch from the immediate source.
        QTest::mouseClick(visibleButton(panel, QStringLiteral("重新检查")), Qt::LeftButton);
        // The fetch is a coroutine, so the case waits until the download button appears.
        QTRY_VERIFY(visibleButton(panel, QStringLiteral("下载安装包（52.4 MB）")));
        QVERIFY(showsText(panel, QStringLiteral("可更新至 1.12")));
        QTest::mouseClick(visibleButton(panel, QStringLiteral("下载安装包（52.4 MB）")), Qt::LeftButton);
        QTRY_VERIFY(visibleButton(panel, QStringLiteral("在访达中显示")));
        // The panel keeps the URL that download returned.
        QCOMPARE(panel.shown()->package,
                 QUrl::fromLocalFile(directory.path() + QStringLiteral("/Veltrano-macos-1.12.zip")));
    }
};

QTEST_MAIN(LiveSourcesTest)
#include "tst_live_sources.moc"
