/*
 * Checks the main window against a defaults file kept in a temporary directory: its default title,
 * sizes and centring, swapping in a new content widget, and that closing or Ctrl+W only hides it
 * while its frame is written under the "VeltranoMainWindow" key. It also checks that Ctrl+Q only
 * emits quitRequested, and how saved frame text is parsed and then adjusted when it cannot be
 * used. Each test builds its own UserDefaults over the same path, and init deletes that file
 * first, so a frame saved by one test never reaches the next.
 */
#include "app/shell/views/MainWindow.h"
#include "platform/UserDefaults.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace veltrano;

// Registers std::optional<QRect> with the meta-type system so savedFrames_data can hold it in a
// column and QFETCH can read it back.
Q_DECLARE_METATYPE(std::optional<QRect>)

class MainWindowTest : public QObject {
    Q_OBJECT

private:
    // Lives as long as the test object, so every test's defaults file sits in the same directory.
    QTemporaryDir m_dir;
    QString defaultsPath() const { return m_dir.path() + QStringLiteral("/defaults.json"); }

private Q_SLOTS:
    // Runs before each test function and each data row; without it a frame saved by
    // closingHidesAndKeepsTheFrame would move the window that shape expects centred.
    void init() { QFile::remove(defaultsPath()); }

    void shape()
    {
        UserDefaults defaults(defaultsPath());
        MainWindow window(defaults);
        QCOMPARE(window.windowTitle(), QStringLiteral("Veltrano"));
        QCOMPARE(window.minimumSize(), QSize(650, 475));
        QCOMPARE(window.size(), QSize(750, 573));
        // Centred on the screen.
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // Compares centres rather than origins, so the check does not depend on where the
        // available area starts on the screen.
        QCOMPARE(QRect(window.pos(), window.size()).center(), screen.center());
        // A fresh window already holds a content widget, and it is a child rather than a separate
        // top-level window.
        QVERIFY(window.contentWidget());
        QVERIFY(!window.contentWidget()->isWindow());
    }

    void contentIsReplaced()
    {
        UserDefaults defaults(defaultsPath());
        MainWindow window(defaults);
        // QPointer becomes null once the placeholder is deleted, so the test can watch it go
        // without touching freed memory.
        QPointer<QWidget> placeholder = window.contentWidget();
        auto *content = new QLabel(QStringLiteral("页面"));
        // The window takes the label over; the test never deletes it and checks that its parent is
        // the window itself.
        window.setContentWidget(content);
        QCOMPARE(window.contentWidget(), content);
        QCOMPARE(content->parentWidget(), &window);
        // QTRY_VERIFY keeps the event loop running while it polls, so a deletion posted through
        // deleteLater also counts.
        QTRY_VERIFY(placeholder.isNull());
    }

    // Closing, by the window button or Ctrl+W, only hides it; the frame is kept.
    void closingHidesAndKeepsTheFrame_data()
    {
        // Each row runs the close test once: "close" goes through QWidget::close, "Ctrl+W" through
        // a key click on the shown window.
        QTest::addColumn<bool>("shortcut");
        QTest::newRow("close") << false;
        QTest::newRow("Ctrl+W") << true;
    }
    void closingHidesAndKeepsTheFrame()
    {
        QFETCH(bool, shortcut);
        QRect frame;
        {
            UserDefaults defaults(defaultsPath());
            // Allocated on the heap and watched by QPointer, so QVERIFY(window) below can show
            // that closing did not delete it.
            QPointer<MainWindow> window = new MainWindow(defaults);
            window->showFront();
            // Key clicks need a mapped window, so the test waits until the platform reports it
            // exposed.
            QVERIFY(QTest::qWaitForWindowExposed(window));
            window->move(40, 30);
            window->resize(700, 500);
            // Read back after move and resize because the platform may adjust either; this is the
            // frame expected in the defaults, after reshowing and on the next run.
            frame = QRect(window->pos(), window->size());
            if (shortcut) {
                QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
            } else {
                window->close();
            }
            QVERIFY(window);
            QVERIFY(!window->isVisible());
            // The frame is stored as the text frameText builds, the same form frameFromText
            // parses.
            QCOMPARE(defaults.stringValue(QStringLiteral("VeltranoMainWindow")),
                     MainWindow::frameText(frame));
            // Shown again: the same window, where it was.
            window->showFront();
            QCOMPARE(QRect(window->pos(), window->size()), frame);
            // Deleted before the block ends, so the window below is built only from what the
            // defaults file holds.
            delete window;
        }
        // A later run restores the frame saved under "VeltranoMainWindow".
        UserDefaults defaults(defaultsPath());
        // A new UserDefaults object rereads the file, so this shows that the frame survived on
        // disk.
        MainWindow next(defaults);
        QCOMPARE(QRect(next.pos(), next.size()), frame);
    }

    void ctrlQAsksToQuit()
    {
        UserDefaults defaults(defaultsPath());
        MainWindow window(defaults);
        // QSignalSpy counts emissions; the test expects exactly one quitRequested and a window
        // that is still visible.
        QSignalSpy quit(&window, &MainWindow::quitRequested);
        window.showFront();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
        QCOMPARE(quit.size(), 1);
        QVERIFY(window.isVisible());
    }

    void savedFrames_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<std::optional<QRect>>("frame");
        // Text is four integers, x y width height. Negative origins are allowed; fewer than four
        // fields, a non-number or a zero width gives no frame.
        QTest::newRow("frame") << "10 20 700 500" << std::optional(QRect(10, 20, 700, 500));
        QTest::newRow("negative origin") << "-5 -6 700 500" << std::optional(QRect(-5, -6, 700, 500));
        QTest::newRow("too few") << "10 20 700" << std::optional<QRect>();
        QTest::newRow("not a number") << "10 20 x 500" << std::optional<QRect>();
        QTest::newRow("empty size") << "10 20 0 500" << std::optional<QRect>();
    }
    void savedFrames()
    {
        QFETCH(QString, text);
        QFETCH(std::optional<QRect>, frame);
        // Comparing the optionals checks both whether a frame was found and, if so, its value.
        QCOMPARE(MainWindow::frameFromText(text), frame);
    }

    // A frame smaller than the minimum grows to it; one off every screen is not used.
    void unusableFramesAreAdjusted()
    {
        {
            UserDefaults defaults(defaultsPath());
            // Written in its own scope so that the first UserDefaults is gone before the second
            // one reads the file.
            defaults.setString(QStringLiteral("VeltranoMainWindow"), QStringLiteral("10 10 100 100"));
        }
        UserDefaults defaults(defaultsPath());
        MainWindow small(defaults);
        QCOMPARE(small.pos(), QPoint(10, 10));
        // The saved 100x100 frame keeps its origin (10,10) but grows to the 650x475 minimum.
        QCOMPARE(small.size(), QSize(650, 475));
        // An origin of (90000,90000) lies off every screen, so the saved frame is not used and the
        // window falls back to the default 750x573.
        defaults.setString(QStringLiteral("VeltranoMainWindow"), QStringLiteral("90000 90000 700 500"));
        MainWindow away(defaults);
        QCOMPARE(away.size(), QSize(750, 573));
    }
};

// QTEST_MAIN creates a QApplication, which these tests need because they build widgets.
QTEST_MAIN(MainWindowTest)
#include "tst_main_window.moc"
