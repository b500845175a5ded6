/*
 * Sets up the process once, as the application's start would, and then checks the result in two
 * cases. The process must stay running with no window open, and a directory choice through the
 * dialog chooser must show Qt's file dialog with Chinese texts on its buttons and labels.
 */
#include "app/shell/views/Application.h"
#include "ui/FileChooser.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QPushButton>
#include <QTest>

using namespace veltrano;

// The set-up that Veltrano's main gives its process, in this test's process.
class ApplicationStartTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Runs once before the first case, so both cases see the prepared process.
    void initTestCase() { Application::prepareProcess(); }

    void keepsRunningWithoutAWindow() { QVERIFY(!QApplication::quitOnLastWindowClosed()); }

    // Qt's own dialogs speak Chinese like the rest: the folder chooser of "添加项目".
    void folderChooserIsInChinese()
    {
        QWidget window;
        window.resize(600, 400);
        window.show();
        ui::DialogFileChooser chooser;
        bool answered = false;
        chooser.choose(&window,
                       {ui::FileChoice::Kind::directory, QStringLiteral("添加项目"),
                        QStringLiteral("选择要在手机上使用的项目文件夹")},
                       [&answered](const std::optional<QString> &) { answered = true; });
        // The test goes on past choose while the dialog is still open, so the chooser must not
        // block, and the dialog must sit under the window for findChild to reach it.
        auto *dialog = window.findChild<QFileDialog *>();
        QVERIFY(dialog);
        auto *buttons = dialog->findChild<QDialogButtonBox *>();
        QVERIFY(buttons);
        // The Open button carries the title given in the choice.
        QCOMPARE(buttons->button(QDialogButtonBox::Open)->text(), QStringLiteral("添加项目"));
        QCOMPARE(buttons->button(QDialogButtonBox::Cancel)->text(), QStringLiteral("取消"));
        auto *lookIn = dialog->findChild<QLabel *>(QStringLiteral("lookInLabel"));
        QVERIFY(lookIn);
        QCOMPARE(lookIn->text(), QStringLiteral("查找范围："));
        // Cancelling must still call the callback, which the flag then confirms.
        dialog->reject();
        QVERIFY(answered);
    }
};

QTEST_MAIN(ApplicationStartTest)
#include "tst_application_start.moc"
