/*
 * Checks that DialogFileChooser opens its QFileDialog in the folder HOME names, not in the
 * process's current directory, for both a directory choice and a file choice. The test points HOME
 * and the current directory at two separate temporary folders so the two starting places differ.
 * It also checks that cancelling the dialog completes the choice with no path.
 */
#include "ui/FileChooser.h"

#include <QDir>
#include <QFileDialog>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

using namespace veltrano::ui;

// Registers the enum so Qt Test can carry it in a data column and QFETCH can read it back.
Q_DECLARE_METATYPE(veltrano::ui::FileChoice::Kind)

class FileChooserTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // The chooser opens in the home folder, not in whatever directory the process was started in.
    void opensInTheHomeFolder_data()
    {
        QTest::addColumn<FileChoice::Kind>("kind");
        QTest::newRow("directory") << FileChoice::Kind::directory;
        QTest::newRow("file") << FileChoice::Kind::file;
    }

    void opensInTheHomeFolder()
    {
        QFETCH(FileChoice::Kind, kind);
        QTemporaryDir directory;
        QVERIFY(directory.isValid());
        const QString home = directory.filePath(QStringLiteral("home"));
        const QString work = directory.filePath(QStringLiteral("work"));
        QVERIFY(QDir().mkpath(home) && QDir().mkpath(work));
        const QByteArray oldHome = qgetenv("HOME");
        const QString oldCurrent = QDir::currentPath();
        // The guard puts HOME and the working directory back even when a QVERIFY returns early, so
        // later tests see the original environment.
        const auto restore = qScopeGuard([&] {
            qputenv("HOME", oldHome);
            QDir::setCurrent(oldCurrent);
        });
        qputenv("HOME", QFile::encodeName(home));
        QVERIFY(QDir::setCurrent(work));

        QWidget window;
        window.resize(600, 400);
        window.show();
        DialogFileChooser chooser;
        // The outer optional records whether the callback ran at all; the inner one records
        // whether a path was chosen.
        std::optional<std::optional<QString>> answer;
        chooser.choose(&window,
                       {kind, QStringLiteral("添加项目"), QStringLiteral("选择要在手机上使用的项目文件夹")},
                       [&answer](std::optional<QString> chosen) { answer = std::move(chosen); });
        // findChild finds the dialog only if the chooser parents it under the window.
        auto *dialog = window.findChild<QFileDialog *>();
        QVERIFY(dialog);
        // Canonical paths are compared so that two spellings of one folder, such as one reached
        // through a symbolic link, still match.
        QCOMPARE(QDir(dialog->directory()).canonicalPath(), QDir(home).canonicalPath());

        // Rejecting must call back at once, with the outer optional set and the inner one empty.
        dialog->reject();
        QVERIFY(answer.has_value());
        QVERIFY(!answer->has_value());
    }
};

QTEST_MAIN(FileChooserTest)
#include "tst_file_chooser.moc"
