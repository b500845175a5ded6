// The window's views with fake sources, shown on a real display for a test that reads them from
// outside through the accessibility bus, as a screen reader does. One scene per run:
//   accessible_views sign-in [--unread] [--password | --code-stage]
//   accessible_views workspace [--unread] [--page=settings|about]
//   accessible_views update-sheet [--manual]
//   accessible_views deepseek-sheet [--page=more|desktop|sdk]
// --password types a password, which the account refuses. It runs until it is ended.
#include "FakeAgentsPageSource.h"
#include "FakeDeepSeekSource.h"
#include "FakeSettingsPageSource.h"
#include "FakeWorkspaceSource.h"
#include "app/account-pages/FakeSignInAccount.h"
#include "app/account-pages/views/MacSignInView.h"
#include "app/updates/views/UpdatePanelSource.h"
#include "app/window/core/MainWindowNavigation.h"
#include "app/window/core/SettingsDraft.h"
#include "app/window/root/MainWindowSheets.h"
#include "app/window/views/DeepSeekConnectionSheet.h"
#include "app/window/views/SettingsPage.h"
#include "app/window/views/WorkspaceView.h"
#include "ui/FileChooser.h"
#include "ui/Sheet.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace veltrano;

namespace {

class FakeUpdatePanelSource final : public UpdatePanelSource {
public:
    Snapshot snapshot() const override
    {
        return {MacUpdateController::State::idle(), std::nullopt, std::nullopt,
                QStringLiteral("1.4.2 (812)")};
    }
    void check(bool) override {}
    void download(const MacRelease &) override {}
};

class NoChooser final : public ui::FileChooser {
public:
    void choose(QWidget *, const ui::FileChoice &, std::function<void(std::optional<QString>)> done) override
    {
        done(std::nullopt);
    }
};

DeepSeekConnectionPage deepSeekPage(const QString &name)
{
    if (name == QLatin1String("desktop"))
        return DeepSeekConnectionPage::desktop;
    if (name == QLatin1String("sdk"))
        return DeepSeekConnectionPage::sdk;
    return DeepSeekConnectionPage::more;
}

// Everything a scene needs lives as long as the program.
struct Scene {
    test::FakeSignInAccount account;
    test::FakeWorkspaceSource workspace;
    test::FakeSettingsPageSource settings;
    test::FakeAgentsPageSource agents;
    test::FakeDeepSeekSource deepSeek;
    FakeUpdatePanelSource updates;
    NoChooser chooser;
    MainWindowNavigation navigation;
    std::unique_ptr<SettingsDraft> draft;
    DeepSeekSheetState sheetState;
    QWidget window;

    void signIn(bool unread, bool password, bool codeStage)
    {
        auto *view = new MacSignInView(account, SystemClock::instance(), &window);
        view->setHasUnreadUpdate(unread);
        view->setNavigation([](QMenu &menu) {
            menu.addAction(QStringLiteral("设置"));
            menu.addAction(QStringLiteral("检查更新"));
        });
        if (password) {
            view->model().select(SignInModel::Mode::password);
            view->model().setPassword(QStringLiteral("fourteen-chars"));
            account.passwordRejection = QStringLiteral("账号或密码不正确。");
        }
        if (codeStage) {
            view->model().setInput(QStringLiteral("person@example.com"));
            view->model().showCode(view->model().challenge());
        }
        view->renderNow();
        window.resize(900, 620);
        view->resize(window.size());
    }

    void workspacePages(bool unread, WindowPage page)
    {
        workspace.unread = unread;
        // No typed path resolves: a save fails as the host controller's does, its problem in the
        // banner, naming the tool by the file's name.
        settings.resolve = [this](const QString &path) -> std::optional<QString> {
            const QString tool = QFileInfo(path).fileName() == QLatin1String("claude")
                                     ? QStringLiteral("Claude Code")
                                     : QStringLiteral("Codex");
            workspace.messages.hostProblem = QStringLiteral("找不到指定的 %1 可执行文件。").arg(tool);
            workspace.publish();
            return std::nullopt;
        };
        navigation.setPage(page);
        draft = std::make_unique<SettingsDraft>(settings.configuration());
        auto *view = new WorkspaceView(
            workspace, navigation,
            [this](WindowPage shown) -> QWidget * {
                if (shown == WindowPage::settings)
                    return new SettingsPage(settings, *draft);
                return new QLabel(title(shown));
            },
            [this] {
                // A manual check marks the release seen.
                workspace.unread = false;
                workspace.publish();
            },
            std::nullopt, &window);
        view->render();
        window.resize(900, 700);
        view->resize(window.size());
    }

    void updateSheet(bool manual)
    {
        window.resize(600, 400);
        auto *sheet = new UpdateSheet(
            updates, manual ? UpdatePresentation::manual : UpdatePresentation::ordinary, [] {}, &window);
        QTimer::singleShot(0, sheet, [sheet] { ui::openSheet(sheet); });
    }

    void deepSeekSheet(DeepSeekConnectionPage page)
    {
        window.resize(600, 700);
        deepSeek.config.deepseekEnabled = true;
        sheetState.page = page;
        auto *sheet = new DeepSeekConnectionSheet(
            agents, deepSeek, sheetState, chooser, [] {}, &window);
        QTimer::singleShot(0, sheet, [sheet] { ui::openSheet(sheet); });
    }
};

} // namespace

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    QCommandLineParser parser;
    parser.addPositionalArgument(QStringLiteral("scene"), QStringLiteral("the views to show"));
    const QCommandLineOption unread(QStringLiteral("unread"));
    const QCommandLineOption password(QStringLiteral("password"));
    const QCommandLineOption codeStage(QStringLiteral("code-stage"));
    const QCommandLineOption manual(QStringLiteral("manual"));
    const QCommandLineOption page(QStringLiteral("page"), QStringLiteral("the page shown first"),
                                  QStringLiteral("page"));
    parser.addOptions({unread, password, codeStage, manual, page});
    parser.process(application);
    const QString scene = parser.positionalArguments().value(0);

    Scene views;
    if (scene == QLatin1String("sign-in")) {
        views.signIn(parser.isSet(unread), parser.isSet(password), parser.isSet(codeStage));
    } else if (scene == QLatin1String("workspace")) {
        views.workspacePages(parser.isSet(unread), parser.value(page) == QLatin1String("about")
                                                       ? WindowPage::about
                                                       : WindowPage::settings);
    } else if (scene == QLatin1String("update-sheet")) {
        views.updateSheet(parser.isSet(manual));
    } else if (scene == QLatin1String("deepseek-sheet")) {
        views.deepSeekSheet(deepSeekPage(parser.value(page)));
    } else {
        std::fprintf(stderr, "unknown scene: %s\n", qPrintable(scene));
        return 2;
    }
    // The keyboard goes to the window, as to a window the user opened.
    views.window.show();
    views.window.activateWindow();
    return application.exec();
}
