#include "FakeSettingsPageSource.h"
#include "app/window/core/SettingsDraft.h"
#include "app/window/core/StartupTargetPicker.h"
#include "app/window/views/SettingsPage.h"
#include "ui/Colors.h"
#include "ui/FocusRing.h"
#include "ui/Screenshots.h"
#include "ui/ViewChecks.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>

#include <memory>

using namespace veltrano;

namespace {

const QList<AgentLaunchTarget> kTargets{{"codex.desktop", "打开 Codex", "Codex · 桌面版", true},
                                        {"claude.terminal", "打开 Claude Code", "Claude Code · 终端", true}};

QStringList titles(const StartupTargetPicker &picker)
{
    QStringList result;
    for (const StartupTargetPicker::Choice &choice : picker.choices)
        result.append(choice.title);
    return result;
}

QStringList itemTexts(const QComboBox *box)
{
    QStringList result;
    for (int index = 0; index < box->count(); ++index)
        result.append(box->itemText(index));
    return result;
}

std::optional<QString> optionalText(const QString &text)
{
    return text == "nil" ? std::nullopt : std::optional<QString>(text);
}

struct PageFixture {
    test::FakeSettingsPageSource source;
    std::unique_ptr<SettingsDraft> draft;
    std::unique_ptr<SettingsPage> page;

    PageFixture()
    {
        source.targets = kTargets;
        source.stored.codexBin = QStringLiteral("/opt/tools/codex");
    }
    void build()
    {
        if (!draft)
            draft = std::make_unique<SettingsDraft>(source.configuration());
        page = std::make_unique<SettingsPage>(source, *draft);
        page->resize(620, 640);
        page->show();
    }
    template <typename T> T *child(const QString &name) const
    {
        T *found = page->findChild<T *>(name);
        if (!found)
            qFatal("no child %s", qPrintable(name));
        return found;
    }
    // The render coalesced for this turn of the event loop has run.
    void settle() const { QTest::qWait(0); }
};

} // namespace

class SettingsPageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void picker_data()
    {
        QTest::addColumn<bool>("withTargets");
        QTest::addColumn<QString>("saved");
        QTest::addColumn<QStringList>("titles");
        QTest::addColumn<int>("selected");

        const QStringList offered{"不打开", "Codex · 桌面版", "Claude Code · 终端"};
        QTest::newRow("nothing saved") << true << "nil" << offered << 0;
        QTest::newRow("no targets, nothing saved") << false << "nil" << QStringList{"不打开"} << 0;
        QTest::newRow("saved target offered") << true << "claude.terminal" << offered << 2;
        QTest::newRow("saved target gone")
            << true << "antigravity.desktop"
            << QStringList{"不打开", "目标暂不可用", "Codex · 桌面版", "Claude Code · 终端"} << 1;
        QTest::newRow("saved target, nothing offered")
            << false << "codex.desktop" << QStringList{"不打开", "目标暂不可用"} << 1;
    }
    void picker()
    {
        QFETCH(bool, withTargets);
        QFETCH(QString, saved);
        QFETCH(QStringList, titles);
        QFETCH(int, selected);

        const StartupTargetPicker picker = StartupTargetPicker::make(
            withTargets ? kTargets : QList<AgentLaunchTarget>(), optionalText(saved));
        QCOMPARE(::titles(picker), titles);
        QCOMPARE(picker.selected, selected);
        // The unavailable choice stands for the saved id, so the selection keeps naming it.
        QCOMPARE(picker.choices[picker.selected].id, optionalText(saved));
    }

    void pick_data()
    {
        QTest::addColumn<QString>("saved");
        QTest::addColumn<int>("index");
        QTest::addColumn<QString>("saves"); // "-" for no change

        QTest::newRow("不打开 clears a gone target") << "gone" << 0 << "nil";
        QTest::newRow("目标暂不可用 changes nothing") << "gone" << 1 << "-";
        QTest::newRow("a target after nothing") << "nil" << 1 << "codex.desktop";
        QTest::newRow("the current choice again") << "claude.terminal" << 2 << "-";
        QTest::newRow("不打开 again") << "nil" << 0 << "-";
        QTest::newRow("out of range") << "nil" << 7 << "-";
    }
    void pick()
    {
        QFETCH(QString, saved);
        QFETCH(int, index);
        QFETCH(QString, saves);

        const StartupTargetPicker picker = StartupTargetPicker::make(kTargets, optionalText(saved));
        const auto chosen = picker.pick(index, optionalText(saved));
        if (saves == "-")
            QVERIFY(!chosen.has_value());
        else
            QCOMPARE(chosen, std::optional<std::optional<QString>>(optionalText(saves)));
    }

    void pathBinding_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("stored");

        QTest::newRow("empty is automatic") << ""
                                            << "nil";
        QTest::newRow("spaces kept until the save") << "  "
                                                    << "  ";
        QTest::newRow("exactly as typed") << " ~/bin/codex "
                                          << " ~/bin/codex ";
    }
    void pathBinding()
    {
        QFETCH(QString, typed);
        QFETCH(QString, stored);

        SettingsDraft draft(HostConfiguration{});
        draft.setCodexBinText(typed);
        QCOMPARE(draft.draft().codexBin, optionalText(stored));
        QCOMPARE(draft.codexBinText(), typed);
        QVERIFY(!draft.draft().claudeBin.has_value());
    }

    // The switch follows the controller, not the click: a refused change springs back.
    void loginSwitch()
    {
        PageFixture fixture;
        fixture.build();
        QCheckBox *toggle = fixture.page->loginSwitch();
        QVERIFY(!toggle->isChecked());
        toggle->click();
        QCOMPARE(fixture.source.calls, QStringList{"setLogin true"});
        QTRY_VERIFY(!toggle->isChecked());

        auto *approval = fixture.child<QPushButton>("loginApproval");
        auto *error = fixture.child<QLabel>("loginError");
        QVERIFY(approval->isHidden());
        QVERIFY(error->isHidden());

        // Waiting for approval counts as on; the link shows and opens the login items.
        fixture.source.login = true;
        fixture.source.approval = true;
        fixture.source.loginFailure = QStringLiteral("无法更改登录启动设置。\n拒绝访问");
        fixture.source.publish();
        QTRY_VERIFY(toggle->isChecked());
        QVERIFY(!approval->isHidden());
        QCOMPARE(approval->text(), QStringLiteral("在系统设置中允许登录项"));
        QVERIFY(!error->isHidden());
        QCOMPARE(error->text(), *fixture.source.loginFailure);
        approval->click();
        QCOMPARE(fixture.source.calls.last(), QStringLiteral("openLoginSettings"));

        fixture.child<QPushButton>("showLauncher")->click();
        QCOMPARE(fixture.source.calls.last(), QStringLiteral("showLauncher"));
        QCOMPARE(fixture.child<QPushButton>("showLauncher")->toolTip(),
                 QStringLiteral("将访达中选中的 Veltrano 启动器拖入 Dock"));
    }

    // The approval link shows exactly while the login item waits for approval, whatever the switch
    // and the error line show.
    void approvalLinkCondition_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("approval");
        QTest::addColumn<bool>("error");
        QTest::newRow("on") << true << false << false;
        QTest::newRow("on, an error") << true << false << true;
        QTest::newRow("off, an error") << false << false << true;
        QTest::newRow("waiting for approval") << true << true << false;
        QTest::newRow("waiting for approval, an error") << true << true << true;
    }
    void approvalLinkCondition()
    {
        QFETCH(bool, enabled);
        QFETCH(bool, approval);
        QFETCH(bool, error);
        PageFixture fixture;
        fixture.source.login = enabled;
        fixture.source.approval = approval;
        if (error)
            fixture.source.loginFailure = QStringLiteral("无法更改登录启动设置。");
        fixture.build();
        fixture.settle();
        QCOMPARE(fixture.child<QPushButton>("loginApproval")->isVisibleTo(fixture.page.get()), approval);
        QCOMPARE(fixture.child<QLabel>("loginError")->isVisibleTo(fixture.page.get()), error);
    }

    void startupPicker()
    {
        PageFixture fixture;
        fixture.source.startupTarget = QStringLiteral("antigravity.desktop");
        fixture.build();
        QComboBox *box = fixture.page->startupPicker();
        QCOMPARE(itemTexts(box),
                 (QStringList{"不打开", "目标暂不可用", "Codex · 桌面版", "Claude Code · 终端"}));
        QCOMPARE(box->currentText(), QStringLiteral("目标暂不可用"));

        // Choosing "不打开" clears the saved target; the unavailable entry goes away.
        box->setCurrentIndex(0);
        Q_EMIT box->activated(0);
        QCOMPARE(fixture.source.calls, QStringList{"setStartupTarget nil"});
        QTRY_COMPARE(itemTexts(box), (QStringList{"不打开", "Codex · 桌面版", "Claude Code · 终端"}));
        QCOMPARE(box->currentIndex(), 0);

        box->setCurrentIndex(2);
        Q_EMIT box->activated(2);
        QCOMPARE(fixture.source.calls.last(), QStringLiteral("setStartupTarget claude.terminal"));
        QTRY_COMPARE(box->currentText(), QStringLiteral("Claude Code · 终端"));

        // A poll that changes nothing leaves the list alone.
        const int calls = int(fixture.source.calls.size());
        fixture.source.publish();
        fixture.settle();
        QCOMPARE(int(fixture.source.calls.size()), calls);
        QCOMPARE(box->currentIndex(), 2);
    }

    void saveDisabledWhileStopping_data()
    {
        QTest::addColumn<bool>("stopping");
        QTest::addColumn<bool>("edited");
        QTest::newRow("running, unchanged") << false << false;
        QTest::newRow("running, edited") << false << true;
        QTest::newRow("stopping, unchanged") << true << false;
        QTest::newRow("stopping, edited") << true << true;
    }
    void saveDisabledWhileStopping()
    {
        QFETCH(bool, stopping);
        QFETCH(bool, edited);

        PageFixture fixture;
        fixture.build();
        if (edited)
            QTest::keyClicks(fixture.page->claudeField(), "claude");
        fixture.source.stopping = stopping;
        fixture.source.publish();
        QTRY_COMPARE(fixture.page->saveButton()->isEnabled(), !stopping);
        fixture.source.stopping = false;
        fixture.source.publish();
        QTRY_VERIFY(fixture.page->saveButton()->isEnabled());
    }

    // A bare name is stored as the full path found; the field then shows what was stored.
    void savedPathShown()
    {
        PageFixture fixture;
        fixture.source.resolve = [](const QString &value) -> std::optional<QString> {
            return value.contains('/') ? value : "/usr/local/bin/" + value;
        };
        fixture.build();
        QLineEdit *codex = fixture.page->codexField();
        QLineEdit *claude = fixture.page->claudeField();
        QCOMPARE(codex->text(), QStringLiteral("/opt/tools/codex"));
        QCOMPARE(claude->placeholderText(), QStringLiteral("自动查找"));

        codex->clear();
        QTest::keyClicks(codex, "   ");
        QTest::keyClicks(claude, "claude");
        fixture.page->saveButton()->click();
        QCOMPARE(fixture.source.calls, QStringList{"apply " + QString(3, ' ') + " | claude"});
        QTRY_COMPARE(claude->text(), QStringLiteral("/usr/local/bin/claude"));
        // Only spaces: automatic search.
        QCOMPARE(codex->text(), QString());
        QVERIFY(!fixture.source.stored.codexBin.has_value());
        QCOMPARE(fixture.draft->draft().claudeBin, std::optional<QString>("/usr/local/bin/claude"));
    }

    void failedSaveKeepsTypedText()
    {
        PageFixture fixture;
        fixture.source.resolve = [](const QString &) { return std::optional<QString>(); };
        fixture.build();
        QLineEdit *claude = fixture.page->claudeField();
        QTest::keyClicks(claude, "/nowhere/claude ");
        fixture.page->saveButton()->click();
        fixture.settle();
        QCOMPARE(claude->text(), QStringLiteral("/nowhere/claude "));
        QCOMPARE(fixture.draft->draft().claudeBin, std::optional<QString>("/nowhere/claude "));
        QVERIFY(!fixture.source.stored.claudeBin.has_value());
    }

    // Renders while the user types (a status poll, the draft's own change) never touch the field.
    void typingIsNotRewritten()
    {
        PageFixture fixture;
        fixture.build();
        QLineEdit *claude = fixture.page->claudeField();
        claude->setFocus();
        QTest::keyClicks(claude, "/usr/bin/claude");
        claude->setCursorPosition(4);
        QTest::keyClicks(claude, "x");
        QSignalSpy rewritten(claude, &QLineEdit::textChanged);
        fixture.source.publish();
        fixture.settle();
        fixture.page->render();
        QCOMPARE(rewritten.count(), 0);
        QCOMPARE(claude->text(), QStringLiteral("/usrx/bin/claude"));
        QCOMPARE(claude->cursorPosition(), 5);
    }

    // The draft lives with the window: a page built again shows the unsaved edits and the collapsed
    // section.
    void draftSurvivesPageSwitch()
    {
        PageFixture fixture;
        fixture.build();
        QTest::keyClicks(fixture.page->claudeField(), "~/bin/claude");
        auto *expand = fixture.child<QToolButton>("showAgentPaths");
        QCOMPARE(expand->accessibleName(), QStringLiteral("显示 Agent 命令路径"));
        // The state is the button's value to assistive technologies, not its description, and it
        // is expandable, expanded or collapsed.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(expand);
        QCOMPARE(accessible->text(QAccessible::Value), QStringLiteral("已展开"));
        QVERIFY(expand->accessibleDescription().isEmpty());
        QVERIFY(accessible->state().expandable);
        QVERIFY(accessible->state().expanded && !accessible->state().collapsed);
        expand->click();
        QTRY_VERIFY(fixture.child<QWidget>("agentPathsPanel")->isHidden());
        QCOMPARE(accessible->text(QAccessible::Value), QStringLiteral("已收起"));
        QVERIFY(accessible->state().collapsed && !accessible->state().expanded);

        fixture.page.reset();
        fixture.build();
        QVERIFY(fixture.child<QWidget>("agentPathsPanel")->isHidden());
        fixture.child<QToolButton>("showAgentPaths")->click();
        QTRY_VERIFY(!fixture.child<QWidget>("agentPathsPanel")->isHidden());
        QCOMPARE(fixture.page->claudeField()->text(), QStringLiteral("~/bin/claude"));
        QCOMPARE(fixture.page->codexField()->text(), QStringLiteral("/opt/tools/codex"));
    }

    void helpPopover()
    {
        PageFixture fixture;
        fixture.build();
        auto *button = fixture.child<QToolButton>("agentPathsHelpButton");
        QCOMPARE(button->accessibleName(), QStringLiteral("Agent 命令路径帮助"));
        AgentPathsHelp *help = fixture.page->helpPopover();
        QVERIFY(!help->isVisible());
        button->click();
        QTRY_VERIFY(help->isVisible());
        QVERIFY(fixture.draft->showingAgentPathsHelp());
        QStringList texts;
        for (QLabel *label : help->findChildren<QLabel *>())
            texts.append(label->text());
        QVERIFY(texts.contains("如何指定命令路径"));
        QVERIFY(texts.contains("留空时，Veltrano 会自动查找。要手动配置，请在「终端」运行对应命令。"));
        QVERIFY(texts.contains("command -v codex"));
        QVERIFY(texts.contains("command -v claude"));
        QVERIFY(texts.contains("将返回的完整文件路径填入对应输入框，再点「保存设置」。"));
        QVERIFY(texts.contains("例如 /opt/homebrew/bin/codex"));
        // The popup is as tall as its content at its width: the stack keeps its 10 pt spacing and
        // nothing stretches between the paragraphs.
        QCOMPARE(help->width(), 290);
        QCOMPARE(help->height(), help->heightForWidth(290));
        QList<QLabel *> paragraphs;
        for (QLabel *label : help->findChildren<QLabel *>()) {
            if (label->text().startsWith(QStringLiteral("将返回")) ||
                label->text().startsWith(QStringLiteral("例如")))
                paragraphs.append(label);
        }
        QCOMPARE(paragraphs.size(), 2);
        QCOMPARE(paragraphs[1]->y() - (paragraphs[0]->y() + paragraphs[0]->height()), 10);
        QCOMPARE(paragraphs[1]->height(), paragraphs[1]->heightForWidth(paragraphs[1]->width()));

        auto *close = help->findChild<QToolButton *>("closeHelp");
        QCOMPARE(close->accessibleName(), QStringLiteral("关闭帮助"));
        close->click();
        QTRY_VERIFY(!help->isVisible());
        QVERIFY(!fixture.draft->showingAgentPathsHelp());

        // Dismissed from outside (Escape): the state follows.
        button->click();
        QTRY_VERIFY(help->isVisible());
        help->hide();
        QVERIFY(!fixture.draft->showingAgentPathsHelp());
    }

    // The help lies under its button over the page, also when it opens in the turn in which the
    // page above shrinks, and it follows the button while open.
    void helpLiesUnderItsButton()
    {
        PageFixture fixture;
        fixture.source.loginFailure = QStringLiteral("无法更改登录启动设置。\n拒绝访问");
        fixture.build();
        fixture.settle();
        auto *button = fixture.child<QToolButton>("agentPathsHelpButton");
        AgentPathsHelp *help = fixture.page->helpPopover();
        const auto under = [&] {
            return help->isVisible() &&
                   help->pos() == button->mapTo(fixture.page.get(), QPoint(0, button->height() + 4));
        };
        fixture.source.loginFailure.reset();
        fixture.source.publish();
        fixture.draft->setShowingAgentPathsHelp(true);
        fixture.settle();
        QVERIFY(under());
        fixture.source.loginFailure = QStringLiteral("无法更改登录启动设置。");
        fixture.source.publish();
        fixture.settle();
        QVERIFY(fixture.child<QLabel>("loginError")->isVisible());
        QTRY_VERIFY(under());
    }

    // The help goes with the window it was laid over; the page, moved to another window, renders
    // on and opens a new help there.
    void helpOutlivedByThePage()
    {
        PageFixture fixture;
        fixture.draft = std::make_unique<SettingsDraft>(fixture.source.configuration());
        QWidget second;
        second.resize(620, 640);
        auto first = std::make_unique<QWidget>();
        first->resize(620, 640);
        SettingsPage page(fixture.source, *fixture.draft, first.get());
        first->show();
        fixture.draft->setShowingAgentPathsHelp(true);
        QTRY_VERIFY(page.helpPopover() && page.helpPopover()->isVisible());
        QCOMPARE(page.helpPopover()->parentWidget(), first.get());

        page.setParent(&second);
        second.show();
        page.show();
        first.reset();
        QVERIFY(!page.helpPopover());
        fixture.source.publish();
        fixture.settle();

        fixture.draft->setShowingAgentPathsHelp(true);
        QTRY_VERIFY(page.helpPopover() && page.helpPopover()->isVisible());
        QCOMPARE(page.helpPopover()->parentWidget(), &second);
        fixture.draft->setShowingAgentPathsHelp(false);
        QTRY_VERIFY(!page.helpPopover()->isVisible());
    }

    // Every focusable control of the page shows one whole ring on keyboard focus, at least 3:1
    // against the page; inside the ring the buttons show nothing of the style's own focus frame
    // (the style's fields and pop-ups mark their edge, as they do for any focus).
    void focusRings_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<bool>("unchangedInside");
        QTest::newRow("help") << "agentPathsHelpButton" << true;
        QTest::newRow("expand") << "showAgentPaths" << true;
        QTest::newRow("reveal launcher") << "showLauncher" << true;
        QTest::newRow("save") << "saveSettings" << true;
        QTest::newRow("login switch") << "openAtLogin" << false;
        QTest::newRow("start-up picker") << "startupTarget" << false;
        QTest::newRow("path field") << "codexPath" << false;
    }
    void focusRings()
    {
        QFETCH(QString, control);
        QFETCH(bool, unchangedInside);
        PageFixture fixture;
        fixture.build();
        fixture.page->setPalette(ui::standardPalette(ui::Appearance::light));
        fixture.page->setAutoFillBackground(true);
        fixture.page->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(fixture.page.get()));
        auto *widget = fixture.child<QWidget>(control);
        // The window's first control took the focus when it opened, which shows no ring.
        widget->clearFocus();
        const QImage plain = widget->grab().toImage();
        widget->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(widget->hasFocus());
        QVERIFY(ui::focusRingShown(widget));
        const double ring = test::ringContrast(widget);
        QVERIFY2(ring >= 3.0, qPrintable(QStringLiteral("ring contrast %1").arg(ring)));
        if (unchangedInside)
            QCOMPARE(test::differingPixels(widget->grab().toImage(), plain), 0);
    }

    // The rows' labels keep the page's sizes under a platform font of another size, like the
    // section titles beside them.
    void textSizesIgnoreThePlatformFont_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pixels");
        QTest::newRow("section") << "启动" << 17;
        QTest::newRow("paths section") << "Agent 命令路径" << 16;
        for (const char *text : {"登录 Mac 时启动 Veltrano", "启动时打开", "Veltrano Dock 启动器", "Codex",
                                 "Claude Code", "在访达中显示", "保存设置", "在系统设置中允许登录项"})
            QTest::newRow(text) << QString::fromUtf8(text) << 13;
        QTest::newRow("login error") << "无法更改登录启动设置。" << 10;
    }
    void textSizesIgnoreThePlatformFont()
    {
        QFETCH(QString, text);
        QFETCH(int, pixels);
        const test::PlatformFont platform;
        PageFixture fixture;
        fixture.source.approval = true;
        fixture.source.loginFailure = QStringLiteral("无法更改登录启动设置。");
        fixture.build();
        QWidget *shown = test::widgetShowing(fixture.page.get(), text);
        QVERIFY2(shown, qPrintable(text));
        QCOMPARE(QFontInfo(shown->font()).pixelSize(), pixels);
        QCOMPARE(test::textsInThePlatformSize(fixture.page.get()).join(" | "), QString());
    }

    void screenshots()
    {
        PageFixture fixture;
        fixture.source.startupTarget = QStringLiteral("codex.desktop");
        fixture.build();
        fixture.page->resize(620, 600);
        QVERIFY(!ui::saveScreenshots(fixture.page.get(), "settings-page").isEmpty());

        fixture.source.login = true;
        fixture.source.approval = true;
        fixture.source.loginFailure = QStringLiteral("无法更改登录启动设置。\n拒绝访问");
        fixture.source.startupTarget = QStringLiteral("gone.desktop");
        fixture.source.stopping = true;
        fixture.source.publish();
        fixture.settle();
        QVERIFY(!ui::saveScreenshots(fixture.page.get(), "settings-page-approval-stopping").isEmpty());

        // The help button with the keyboard focus: one ring around it.
        fixture.child<QWidget>("agentPathsHelpButton")->setFocus(Qt::TabFocusReason);
        QVERIFY(!ui::saveScreenshots(fixture.page.get(), "settings-page-focused-help").isEmpty());

        fixture.draft->setShowingAgentPaths(false);
        fixture.settle();
        QVERIFY(!ui::saveScreenshots(fixture.page.get(), "settings-page-collapsed").isEmpty());

        fixture.draft->setShowingAgentPathsHelp(true);
        fixture.settle();
        QTRY_VERIFY(fixture.page->helpPopover()->isVisible());
        QVERIFY(!ui::saveScreenshots(fixture.page->helpPopover(), "settings-page-help").isEmpty());
        // Over the page under its button, its close button reached with Tab.
        fixture.page->helpPopover()->findChild<QWidget *>("closeHelp")->setFocus(Qt::TabFocusReason);
        QVERIFY(!ui::saveScreenshots(fixture.page.get(), "settings-page-help-open").isEmpty());
    }
};

QTEST_MAIN(SettingsPageTest)
#include "tst_settings_page.moc"
