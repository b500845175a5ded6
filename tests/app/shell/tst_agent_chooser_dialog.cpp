/*
 * Tests the agent chooser: choose() returns a pending task and shows a top-level dialog named
 * "agentChooser", which the tests find and drive through its combo box and buttons before awaiting
 * the task. The chosen option resolves to its id, while Cancel and a stop request both resolve to
 * no choice, and a stop request also closes the dialog.
 */
#include "app/shell/views/AgentChooserDialog.h"
#include "tests/support/TestSupport.h"

#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace veltrano;

namespace {

// Only a visible chooser counts, so this returns nullptr once the dialog closes; the stop test
// polls that.
QDialog *openChooser()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == QLatin1String("agentChooser") && widget->isVisible())
            return qobject_cast<QDialog *>(widget);
    }
    return nullptr;
}

// Finds a button by its visible text; nullptr when none matches.
QPushButton *button(QDialog *dialog, const QString &text)
{
    for (QPushButton *candidate : dialog->findChildren<QPushButton *>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

// Each choice pairs the id that choose() answers with the title shown in the combo box.
const QList<AgentChooser::Choice> kChoices{{"claude.terminal", "Claude Code"},
                                           {"deepseek.desktop", "DeepSeek"}};

} // namespace

class AgentChooserDialogTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void picksTheSelectedAgent()
    {
        AgentChooserDialog chooser;
        std::stop_source stop;
        auto task = chooser.choose(kChoices, stop.get_token());
        QDialog *dialog = openChooser();
        QVERIFY(dialog);
        QVERIFY(!task.isReady()); // the question does not block the event loop
        QCOMPARE(dialog->findChild<QLabel *>()->text(), QStringLiteral("选择要打开的 Agent"));
        auto *popup = dialog->findChild<QComboBox *>();
        QCOMPARE(popup->size(), QSize(230, 28));
        QCOMPARE(popup->count(), 2);
        QCOMPARE(popup->itemText(1), QStringLiteral("DeepSeek"));
        QCOMPARE(popup->currentIndex(), 0);
        popup->setCurrentIndex(1);
        button(dialog, QStringLiteral("打开"))->click();
        // The second item was selected, so the task resolves to that item's id rather than its
        // title.
        QCOMPARE(test::await(std::move(task)), std::optional<QString>("deepseek.desktop"));
    }

    void cancelAndStopAnswerNone()
    {
        AgentChooserDialog chooser;
        std::stop_source stop;
        auto cancelled = chooser.choose(kChoices, stop.get_token());
        button(openChooser(), QStringLiteral("取消"))->click();
        QCOMPARE(test::await(std::move(cancelled)), std::optional<QString>());

        auto stopped = chooser.choose(kChoices, stop.get_token());
        QVERIFY(openChooser());
        // Stopping the token while the dialog is open ends the task with no choice.
        stop.request_stop();
        QCOMPARE(test::await(std::move(stopped)), std::optional<QString>());
        // Polled, since the dialog may close only after further events are processed.
        QTRY_VERIFY(!openChooser());
    }
};

// QTEST_MAIN gives a full QApplication because the dialog is a widget.
QTEST_MAIN(AgentChooserDialogTest)
#include "tst_agent_chooser_dialog.moc"
