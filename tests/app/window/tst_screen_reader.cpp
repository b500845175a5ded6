// What a screen reader gets: the window's views with fake sources run as a real process in a
// desktop of their own, read from outside through the accessibility bus (Qt's AT-SPI bridge, not
// its in-process interfaces), moved through with the display's keyboard and driven by the elements'
// own actions.
#include "desktop/AccessibleApplication.h"
#include "desktop/DesktopSession.h"
#include "platform/ChildProcess.h"
#include "platform/Clock.h"
#include "support/TestSupport.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace veltrano;
using namespace veltrano::test;
using namespace std::chrono_literals;

namespace {

// Generous: the run shares the machine with the rest of the suite.
constexpr int kTimeoutMs = 30'000;
constexpr unsigned int kTabKey = 0xff09;    // XK_Tab
constexpr unsigned int kEscapeKey = 0xff1b; // XK_Escape
constexpr unsigned int kDownKey = 0xff54;   // XK_Down
constexpr unsigned int kReturnKey = 0xff0d; // XK_Return
const QString kUnread = QStringLiteral("有新版本");

using Match = std::function<bool(const AccessibleElement &)>;

Match named(const QString &name)
{
    return [name](const AccessibleElement &element) { return element.name() == name; };
}

Match is(AtspiRole role, const QString &name)
{
    return [role, name](const AccessibleElement &element) {
        return element.role() == role && element.name() == name;
    };
}

QString describe(const std::optional<AccessibleElement> &element)
{
    if (!element)
        return QStringLiteral("(nothing)");
    gchar *role = atspi_role_get_name(element->role());
    const QString text = QStringLiteral("%1 \"%2\"").arg(QString::fromUtf8(role), element->name());
    g_free(role);
    return text;
}

} // namespace

class ScreenReaderTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    std::unique_ptr<DesktopSession> m_desktop;
    std::unique_ptr<ChildProcess> m_views;
    std::unique_ptr<AccessibleApplication> m_tree;
    std::unique_ptr<FocusAnnouncements> m_focus;
    std::unique_ptr<AccessibleEvents> m_shown;
    int m_runs = 0;

    static QString executable()
    {
        return QCoreApplication::applicationDirPath() + QStringLiteral("/accessible_views");
    }

    // Shows a scene of the views and waits until its tree names `shown`.
    bool show(const QStringList &arguments, const Match &shown)
    {
        m_views = std::make_unique<ChildProcess>(SystemClock::instance());
        ChildCommand command;
        command.program = executable();
        command.arguments = arguments;
        command.environment = m_desktop->environment();
        command.errorFile = m_dir.filePath(QStringLiteral("views-%1.log").arg(++m_runs));
        if (!finishes(m_views->start(command, {})) || !m_views->isRunning())
            return false;
        m_tree = std::make_unique<AccessibleApplication>(m_views->pid());
        m_shown->clear();
        return waitFor(shown).has_value();
    }

    std::optional<AccessibleElement> find(const Match &matches) const
    {
        std::vector<AccessibleElement> found = m_tree->showingAll(matches);
        if (found.empty())
            return std::nullopt;
        return std::move(found.front());
    }

    std::optional<AccessibleElement> waitFor(const Match &matches) const
    {
        std::optional<AccessibleElement> found;
        (void)QTest::qWaitFor([&] { return (found = find(matches)).has_value(); }, kTimeoutMs);
        return found;
    }

    bool waitUntilGone(const Match &matches) const
    {
        return QTest::qWaitFor([&] { return !find(matches); }, kTimeoutMs);
    }

    static bool waitUntil(const std::function<bool()> &condition)
    {
        return QTest::qWaitFor(condition, kTimeoutMs);
    }

    // The names of the choices in `names` that report themselves checked.
    QStringList checked(const QStringList &names) const
    {
        QStringList result;
        for (const AccessibleElement &element : m_tree->showingAll([&](const AccessibleElement &candidate) {
                 return names.contains(candidate.name()) && candidate.has(ATSPI_STATE_CHECKED);
             }))
            result.append(element.name());
        return result;
    }

    // Whether an element named `text` with the alert role announced that it came on screen.
    bool alertAnnounced(const QString &text) const
    {
        for (const AccessibleEvents::Event &event : m_shown->received()) {
            if (event.detail == 1 && event.source.role() == ATSPI_ROLE_ALERT && event.source.name() == text)
                return true;
        }
        return false;
    }

    // The names of `element`'s descendants, depth first.
    static QStringList descendantNames(const AccessibleElement &element)
    {
        QStringList names;
        for (const AccessibleElement &child : element.children()) {
            names.append(child.name());
            names.append(descendantNames(child));
        }
        return names;
    }

    QByteArray log() const { return readFile(m_dir.filePath(QStringLiteral("views-%1.log").arg(m_runs))); }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY2(QFileInfo(executable()).isExecutable(), qPrintable(executable()));
        m_desktop = std::make_unique<DesktopSession>(m_dir.path());
        QString problem;
        QVERIFY2(m_desktop->startAndRead(&problem), qPrintable(problem));
        m_focus = std::make_unique<FocusAnnouncements>();
        QVERIFY(m_focus->listening());
        m_shown =
            std::make_unique<AccessibleEvents>(QStringList{QStringLiteral("object:state-changed:showing")});
        QVERIFY(m_shown->listening());
    }

    void cleanup()
    {
        m_tree.reset();
        if (m_views) {
            m_views->terminate();
            await(m_views->finished(20s, {}), 25s);
            m_views.reset();
        }
    }

    void cleanupTestCase()
    {
        m_shown.reset();
        m_focus.reset();
        if (m_desktop)
            m_desktop->stop();
    }

    // The sign-in screen's "…" lies over the scroll view; it is in the tree, Tab reaches it as a
    // focused element, and its action opens the menu with the settings and the other ways in.
    void moreOptionsReachable()
    {
        QVERIFY2(show({QStringLiteral("sign-in")}, is(ATSPI_ROLE_TEXT, QStringLiteral("输入邮箱地址"))),
                 log().constData());
        const auto more = waitFor(named(QStringLiteral("更多选项")));
        QVERIFY2(more, "the more-options button is not in the tree");

        const auto email = find(is(ATSPI_ROLE_TEXT, QStringLiteral("输入邮箱地址")));
        QVERIFY(email && email->grabFocus());
        QVERIFY(waitUntil([&] { return email->has(ATSPI_STATE_FOCUSED); }));
        QStringList visited;
        std::optional<AccessibleElement> focused = m_tree->focused();
        for (int presses = 0; presses < 40 && !(focused && focused->name() == more->name()); ++presses) {
            visited.append(describe(focused));
            const QString before = focused ? focused->path() : QString();
            QVERIFY(AccessibleApplication::pressKey(kTabKey));
            // Nothing focused counts as a move too: the focus may lie outside the tree.
            waitUntil([&] {
                focused = m_tree->focused();
                return !focused || focused->path() != before;
            });
        }
        QVERIFY2(focused && focused->name() == more->name(),
                 qPrintable(QStringLiteral("Tab went through: ") + visited.join(QStringLiteral(", "))));

        // Opening the menu keeps its action's call waiting until the menu closes: the reply
        // does not matter, the menu does. A menu is no child of the application in the tree; the
        // focus announced on its items leads into it.
        more->act(QStringLiteral("Press"));
        // Down moves into the menu once it is open; before, it changes nothing.
        std::optional<AccessibleElement> item;
        const auto inMenu = [&] {
            item = m_focus->latest();
            return item && item->role() == ATSPI_ROLE_MENU_ITEM;
        };
        for (int presses = 0; presses < 10 && !inMenu(); ++presses) {
            QVERIFY(AccessibleApplication::pressKey(kDownKey));
            (void)QTest::qWaitFor(inMenu, kTimeoutMs / 10);
        }
        QVERIFY2(inMenu(),
                 qPrintable(QStringLiteral("no menu item took the focus: ") + describe(m_focus->latest())));
        const auto menu = item->parent();
        QVERIFY(menu);
        QStringList items;
        for (const AccessibleElement &child : menu->children()) {
            if (child.role() == ATSPI_ROLE_MENU_ITEM)
                items.append(child.name());
        }
        QCOMPARE(items, (QStringList{QStringLiteral("已有验证码"), QStringLiteral("设置"),
                                     QStringLiteral("检查更新")}));
        QVERIFY(AccessibleApplication::pressKey(kEscapeKey));
        QVERIFY(waitUntil([&] { return m_focus->latest() && m_focus->latest()->name() == more->name(); }));
    }

    // The code-method picker is a one-of-two choice; either of a segment's actions selects its
    // method through the form, and exactly one segment is checked.
    void codeMethodSegments_data()
    {
        QTest::addColumn<QString>("action");
        QTest::newRow("press") << QStringLiteral("Press");
        QTest::newRow("toggle") << QStringLiteral("Toggle");
    }
    void codeMethodSegments()
    {
        QFETCH(QString, action);
        const QString email = QStringLiteral("邮箱验证码");
        const QString phone = QStringLiteral("短信验证码");
        QVERIFY2(show({QStringLiteral("sign-in")}, named(email)), log().constData());
        const auto emailSegment = find(named(email));
        const auto phoneSegment = find(named(phone));
        QVERIFY(emailSegment && phoneSegment);
        QCOMPARE(describe(emailSegment), QStringLiteral("radio button \"邮箱验证码\""));
        QCOMPARE(describe(phoneSegment), QStringLiteral("radio button \"短信验证码\""));
        QCOMPARE(checked({email, phone}), QStringList{email});
        QVERIFY2(phoneSegment->actions().contains(action), qPrintable(phoneSegment->actions().join(", ")));

        QVERIFY(phoneSegment->act(action));
        QVERIFY2(waitFor(is(ATSPI_ROLE_TEXT, QStringLiteral("输入手机号"))), "the form stays on e-mail");
        QVERIFY(waitUntil([&] { return checked({email, phone}) == QStringList{phone}; }));
        QVERIFY(!find(is(ATSPI_ROLE_TEXT, QStringLiteral("输入邮箱地址"))));

        // The selected one again changes nothing.
        QVERIFY(phoneSegment->act(action));
        QVERIFY(emailSegment->act(action));
        QVERIFY(waitFor(is(ATSPI_ROLE_TEXT, QStringLiteral("输入邮箱地址"))));
        QVERIFY(waitUntil([&] { return checked({email, phone}) == QStringList{email}; }));
        QVERIFY(!find(is(ATSPI_ROLE_TEXT, QStringLiteral("输入手机号"))));
    }

    // A button that shows or hides a part is expandable, expanded or collapsed.
    void expandableButtons_data()
    {
        QTest::addColumn<QStringList>("scene");
        QTest::addColumn<QString>("before"); // a choice pressed first, or empty
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<QString>("part"); // shown while expanded
        QTest::newRow("command paths")
            << QStringList{QStringLiteral("workspace"), QStringLiteral("--page=settings")} << QString()
            << QStringLiteral("显示 Agent 命令路径") << true << QStringLiteral("Codex 命令路径");
        QTest::newRow("region menu") << QStringList{QStringLiteral("sign-in")} << QStringLiteral("短信验证码")
                                     << QStringLiteral("+86") << false << QStringLiteral("中国大陆 +86");
    }
    void expandableButtons()
    {
        QFETCH(QStringList, scene);
        QFETCH(QString, before);
        QFETCH(QString, button);
        QFETCH(bool, expanded);
        QFETCH(QString, part);
        const QString first = before.isEmpty() ? button : before;
        QVERIFY2(show(scene, named(first)), log().constData());
        if (!before.isEmpty()) {
            const auto choice = find(named(before));
            QVERIFY(choice && choice->act(QStringLiteral("Press")));
        }
        const auto chevron = waitFor(is(ATSPI_ROLE_PUSH_BUTTON, button));
        QVERIFY(chevron);
        const auto shows = [&](bool open) {
            return chevron->has(ATSPI_STATE_EXPANDABLE) && chevron->has(ATSPI_STATE_EXPANDED) == open &&
                   chevron->has(ATSPI_STATE_COLLAPSED) == !open && find(named(part)).has_value() == open;
        };
        QVERIFY(chevron->has(ATSPI_STATE_EXPANDABLE));
        QVERIFY(waitUntil([&] { return shows(expanded); }));
        for (const bool open : {!expanded, expanded}) {
            QVERIFY(chevron->act(QStringLiteral("Press")));
            QVERIFY2(waitUntil([&] { return shows(open); }), open ? "not expanded" : "not collapsed");
        }
    }

    // The region menu's row is the one choice of a region, checked while it is the typed number's;
    // its action chooses it: the menu closes.
    void regionRowIsAChoice()
    {
        QVERIFY2(show({QStringLiteral("sign-in")}, named(QStringLiteral("短信验证码"))), log().constData());
        const auto phone = find(named(QStringLiteral("短信验证码")));
        QVERIFY(phone && phone->act(QStringLiteral("Press")));
        const auto region = waitFor(is(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("+86")));
        QVERIFY(region && region->act(QStringLiteral("Press")));
        const auto row = waitFor(named(QStringLiteral("中国大陆 +86")));
        QVERIFY(row);
        QCOMPARE(describe(row), QStringLiteral("radio button \"中国大陆 +86\""));
        QVERIFY(row->has(ATSPI_STATE_CHECKED));
        QVERIFY(row->act(QStringLiteral("Toggle")));
        QVERIFY(waitUntilGone(named(QStringLiteral("中国大陆 +86"))));
        QVERIFY(region->has(ATSPI_STATE_COLLAPSED));
    }

    // "有新版本" reaches a screen reader as the description of the "…", while the release is unread.
    void unreadOnTheSignInScreen_data()
    {
        QTest::addColumn<bool>("unread");
        QTest::newRow("unread") << true;
        QTest::newRow("seen") << false;
    }
    void unreadOnTheSignInScreen()
    {
        QFETCH(bool, unread);
        QStringList scene{QStringLiteral("sign-in")};
        if (unread)
            scene.append(QStringLiteral("--unread"));
        QVERIFY2(show(scene, named(QStringLiteral("更多选项"))), log().constData());
        const auto more = find(named(QStringLiteral("更多选项")));
        QVERIFY(more);
        QCOMPARE(more->description() == kUnread, unread);
    }

    // The about row and "检查更新" carry "有新版本" until a check marks the release seen.
    void unreadInTheWorkspace()
    {
        QVERIFY2(
            show({QStringLiteral("workspace"), QStringLiteral("--unread"), QStringLiteral("--page=about")},
                 is(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("检查更新"))),
            log().constData());
        const auto about = find(is(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("关于")));
        const auto check = find(is(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("检查更新")));
        QVERIFY(about && check);
        QCOMPARE(about->description(), kUnread);
        QCOMPARE(check->description(), kUnread);
        const auto settings = find(is(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("设置")));
        QVERIFY(settings);
        QCOMPARE(settings->description(), QString());

        QVERIFY(check->act(QStringLiteral("Press")));
        QVERIFY(waitUntil([&] { return about->description().isEmpty() && check->description().isEmpty(); }));
    }

    // What the views mark as headings reaches a screen reader as headings.
    void headings_data()
    {
        QTest::addColumn<QStringList>("scene");
        QTest::addColumn<QString>("heading");
        QTest::newRow("code sign-in")
            << QStringList{QStringLiteral("sign-in")} << QStringLiteral("登录 / 注册");
        QTest::newRow("password sign-in")
            << QStringList{QStringLiteral("sign-in"), QStringLiteral("--password")}
            << QStringLiteral("密码登录");
        QTest::newRow("code stage") << QStringList{QStringLiteral("sign-in"), QStringLiteral("--code-stage")}
                                    << QStringLiteral("输入邮箱验证码");
        QTest::newRow("artwork") << QStringList{QStringLiteral("sign-in")} << QStringLiteral("Veltrano");
        QTest::newRow("update panel")
            << QStringList{QStringLiteral("update-sheet")} << QStringLiteral("发现新版本");
    }
    void headings()
    {
        QFETCH(QStringList, scene);
        QFETCH(QString, heading);
        QVERIFY2(show(scene, named(heading)), log().constData());
        QVERIFY2(find(is(ATSPI_ROLE_HEADING, heading)), qPrintable(describe(find(named(heading)))));
    }

    // The sign-in title is one heading that follows the form.
    void signInHeadingFollowsTheMode()
    {
        QVERIFY2(show({QStringLiteral("sign-in")}, is(ATSPI_ROLE_HEADING, QStringLiteral("登录 / 注册"))),
                 log().constData());
        const auto link = find(is(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("使用密码登录")));
        QVERIFY(link && link->act(QStringLiteral("Press")));
        QVERIFY(waitFor(is(ATSPI_ROLE_HEADING, QStringLiteral("密码登录"))));
        QVERIFY(!find(is(ATSPI_ROLE_HEADING, QStringLiteral("登录 / 注册"))));
    }

    // An inline error is one alert read by its text, announced as it comes on screen and again
    // when its text changes there: the answer to a Return or a press that changed nothing else.
    // Each step types into a field and submits (Return, or the button named); each announces its
    // alert.
    void inlineErrorsAnnounced_data()
    {
        QTest::addColumn<QStringList>("scene");
        QTest::addColumn<QString>("submit");     // a button's name; empty: Return
        QTest::addColumn<QStringList>("steps");  // field, typed text, field, typed text, ...
        QTest::addColumn<QStringList>("alerts"); // one a step
        const QStringList settings{QStringLiteral("workspace"), QStringLiteral("--page=settings")};
        QTest::newRow("sign-in address")
            << QStringList{QStringLiteral("sign-in")} << QString()
            << QStringList{QStringLiteral("输入邮箱地址"), QStringLiteral("person")}
            << QStringList{QStringLiteral("请输入有效的邮箱地址。")};
        QTest::newRow("sign-in refused by the account")
            << QStringList{QStringLiteral("sign-in"), QStringLiteral("--password")} << QString()
            << QStringList{QStringLiteral("输入邮箱地址"), QStringLiteral("person@example.com")}
            << QStringList{QStringLiteral("账号或密码不正确。")};
        QTest::newRow("settings save")
            << settings << QStringLiteral("保存设置")
            << QStringList{QStringLiteral("Codex 命令路径"), QStringLiteral("/nowhere/codex")}
            << QStringList{QStringLiteral("找不到指定的 Codex 可执行文件。")};
        QTest::newRow("settings save, another failure")
            << settings << QStringLiteral("保存设置")
            << QStringList{QStringLiteral("Claude Code 命令路径"), QStringLiteral("/nowhere/claude"),
                           QStringLiteral("Codex 命令路径"), QStringLiteral("/nowhere/codex")}
            << QStringList{QStringLiteral("找不到指定的 Claude Code 可执行文件。"),
                           QStringLiteral("找不到指定的 Codex 可执行文件。")};
    }
    void inlineErrorsAnnounced()
    {
        QFETCH(QStringList, scene);
        QFETCH(QString, submit);
        QFETCH(QStringList, steps);
        QFETCH(QStringList, alerts);
        QVERIFY2(show(scene, is(ATSPI_ROLE_TEXT, steps.first())), log().constData());
        for (qsizetype step = 0; step < alerts.size(); ++step) {
            const auto field = find(is(ATSPI_ROLE_TEXT, steps.at(2 * step)));
            QVERIFY(field && field->grabFocus());
            QVERIFY(waitUntil([&] { return field->has(ATSPI_STATE_FOCUSED); }));
            QVERIFY(AccessibleApplication::type(steps.at(2 * step + 1)));
            QVERIFY(waitUntil([&] { return field->text() == steps.at(2 * step + 1); }));
            // Only what this submit announces counts: an alert's name is read now, not as it was.
            m_shown->clear();
            if (submit.isEmpty()) {
                QVERIFY(AccessibleApplication::pressKey(kReturnKey));
            } else {
                const auto button = find(is(ATSPI_ROLE_PUSH_BUTTON, submit));
                QVERIFY(button && button->act(QStringLiteral("Press")));
            }
            const QString &text = alerts.at(step);
            QVERIFY2(waitUntil([&] { return alertAnnounced(text); }),
                     qPrintable(QStringLiteral("not announced: %1; on screen: %2")
                                    .arg(text, describe(find(named(text))))));
            const auto alert = find(is(ATSPI_ROLE_ALERT, text));
            QVERIFY(alert);
            // One element: the symbol and the text are not read on their own.
            QCOMPARE(alert->children().size(), size_t(0));
        }
    }

    // The help of the command paths is a part of the window a screen reader reads: named by its
    // title, its text in the tree, its close button announced as Tab reaches it. Escape and the
    // close button close it; the focus goes back to the help button.
    void commandPathHelpReadable()
    {
        const QString helpButton = QStringLiteral("Agent 命令路径帮助");
        const QString title = QStringLiteral("如何指定命令路径");
        const Match help = is(ATSPI_ROLE_DIALOG, title);
        QVERIFY2(show({QStringLiteral("workspace"), QStringLiteral("--page=settings")},
                      is(ATSPI_ROLE_PUSH_BUTTON, helpButton)),
                 log().constData());
        const auto button = find(is(ATSPI_ROLE_PUSH_BUTTON, helpButton));
        QVERIFY(button && button->act(QStringLiteral("Press")));
        const auto opened = waitFor(help);
        QVERIFY2(opened, qPrintable(QStringLiteral("not in the tree: ") + describe(find(named(title)))));
        const QStringList texts = descendantNames(*opened);
        for (const QString &text :
             {QStringLiteral("留空时，Veltrano 会自动查找。要手动配置，请在「终端」运行对应命令。"),
              QStringLiteral("command -v codex"), QStringLiteral("command -v claude"),
              QStringLiteral("将返回的完整文件路径填入对应输入框，再点「保存设置」。"),
              QStringLiteral("例如 /opt/homebrew/bin/codex")})
            QVERIFY2(texts.contains(text), qPrintable(texts.join(QStringLiteral(" | "))));

        QVERIFY(AccessibleApplication::pressKey(kTabKey));
        QVERIFY2(waitUntil([&] {
                     const auto latest = m_focus->latest();
                     return latest && latest->name() == QStringLiteral("关闭帮助");
                 }),
                 qPrintable(describe(m_focus->latest())));
        // As in a popup, Tab keeps the keyboard inside: Escape still reaches it after another Tab.
        QVERIFY(AccessibleApplication::pressKey(kTabKey));
        QVERIFY(AccessibleApplication::pressKey(kEscapeKey));
        QVERIFY(waitUntilGone(help));
        QVERIFY(waitUntil([&] {
            const auto latest = m_focus->latest();
            return latest && latest->name() == helpButton;
        }));

        QVERIFY(button->act(QStringLiteral("Press")));
        QVERIFY(waitFor(help));
        const auto close = waitFor(is(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("关闭帮助")));
        QVERIFY(close && close->act(QStringLiteral("Press")));
        QVERIFY(waitUntilGone(help));
    }

    // A sheet is a dialog named by its title, also after its title changed.
    void sheetsNamedByTheirTitles_data()
    {
        QTest::addColumn<QStringList>("scene");
        QTest::addColumn<QString>("title");
        QTest::newRow("update prompt")
            << QStringList{QStringLiteral("update-sheet")} << QStringLiteral("发现新版本");
        QTest::newRow("manual update check")
            << QStringList{QStringLiteral("update-sheet"), QStringLiteral("--manual")}
            << QStringLiteral("检查更新");
        QTest::newRow("DeepSeek overview")
            << QStringList{QStringLiteral("deepseek-sheet"), QStringLiteral("--page=more")}
            << QStringLiteral("DeepSeek 连接详情");
        QTest::newRow("DeepSeek desktop steps")
            << QStringList{QStringLiteral("deepseek-sheet"), QStringLiteral("--page=desktop")}
            << QStringLiteral("在 DeepSeek 中启用连接");
    }
    void sheetsNamedByTheirTitles()
    {
        QFETCH(QStringList, scene);
        QFETCH(QString, title);
        QVERIFY2(
            show(scene, [](const AccessibleElement &element) { return element.role() == ATSPI_ROLE_DIALOG; }),
            log().constData());
        QVERIFY2(waitFor(is(ATSPI_ROLE_DIALOG, title)),
                 qPrintable(describe(find(
                     [](const AccessibleElement &element) { return element.role() == ATSPI_ROLE_DIALOG; }))));
    }
    void deepSeekSheetNameFollowsItsPage()
    {
        QVERIFY2(show({QStringLiteral("deepseek-sheet"), QStringLiteral("--page=more")},
                      is(ATSPI_ROLE_DIALOG, QStringLiteral("DeepSeek 连接详情"))),
                 log().constData());
        const auto editor = find(is(ATSPI_ROLE_PUSH_BUTTON, QStringLiteral("从编辑器使用")));
        QVERIFY(editor && editor->act(QStringLiteral("Press")));
        QVERIFY(waitFor(is(ATSPI_ROLE_DIALOG, QStringLiteral("从编辑器使用"))));
    }
};

QTEST_GUILESS_MAIN(ScreenReaderTest)
#include "tst_screen_reader.moc"
