#include "app/host/HostControllerFixture.h"
#include "app/shell/live/LiveDeepSeekSource.h"
#include "app/window/FakeAgentsPageSource.h"
#include "app/window/views/DeepSeekConnectionSheet.h"
#include "ui/FileChooser.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace veltrano;

namespace {

class FakeChooser final : public ui::FileChooser {
public:
    void choose(QWidget *, const ui::FileChoice &, std::function<void(std::optional<QString>)> done) override
    {
        done(std::nullopt);
    }
};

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
        const std::optional<QByteArray> previous =
            qEnvironmentVariableIsSet("VELTRANO_APPLICATION_DIRS")
                ? std::optional<QByteArray>(qgetenv("VELTRANO_APPLICATION_DIRS"))
                : std::nullopt;
        qputenv("VELTRANO_APPLICATION_DIRS", QFile::encodeName(applications.path()));
        const auto restore = qScopeGuard([&] {
            if (previous)
                qputenv("VELTRANO_APPLICATION_DIRS", *previous);
            else
                qunsetenv("VELTRANO_APPLICATION_DIRS");
        });
        test::ControllerFixture host;
        std::unique_ptr<HostController> controller = host.make();
        LiveDeepSeekSource source(*controller);
        test::FakeAgentsPageSource launcher;
        FakeChooser chooser;
        DeepSeekSheetState state;
        const QString home = controller->configuration().approvedDeepSeekHomes().first();
        state.beginGuidance(home, false);
        DeepSeekConnectionSheet sheet(launcher, source, state, chooser, [] {});
        sheet.show();
        auto *problem = sheet.findChild<QLabel *>("problem");
        QVERIFY(!problem->isVisibleTo(&sheet));
        QCOMPARE(sheet.primaryButton()->text(), QStringLiteral("再次打开 DeepSeek"));
        sheet.primaryButton()->click();
        QTRY_COMPARE(problem->text(), QStringLiteral("找不到 DeepSeek Harness 桌面应用。"));
        QTRY_VERIFY(problem->isVisibleTo(&sheet));
    }
};

QTEST_MAIN(LiveSourcesTest)
#include "tst_live_sources.moc"
