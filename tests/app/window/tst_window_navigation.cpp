#include "app/window/core/MainWindowNavigation.h"

#include <QSignalSpy>
#include <QTest>

using namespace veltrano;

Q_DECLARE_METATYPE(std::optional<veltrano::WindowPage>)

class WindowNavigationTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void pageFromTitle_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<std::optional<WindowPage>>("page");
        QTest::newRow("agent") << "agent" << std::optional(WindowPage::agents);
        QTest::newRow("Agent") << "Agent" << std::optional<WindowPage>();
        QTest::newRow("Agents") << "Agents" << std::optional<WindowPage>();
        QTest::newRow("关于") << "关于" << std::optional(WindowPage::about);
        QTest::newRow("账号") << "账号" << std::optional(WindowPage::account);
        QTest::newRow("设备") << "设备" << std::optional(WindowPage::connection);
        QTest::newRow("项目 ") << "项目 " << std::optional<WindowPage>();
        QTest::newRow("empty") << "" << std::optional<WindowPage>();
    }
    void pageFromTitle()
    {
        QFETCH(QString, title);
        QFETCH(std::optional<WindowPage>, page);
        QCOMPARE(windowPage(title), page);
    }

    void everyTitleRoundTrips()
    {
        for (const WindowPage page : allWindowPages())
            QCOMPARE(windowPage(title(page)), std::optional(page));
    }

    void pagesAndSignIn()
    {
        const QList<WindowPage> primary{WindowPage::account, WindowPage::connection, WindowPage::agents,
                                        WindowPage::projects, WindowPage::settings};
        QCOMPARE(primaryPages(), primary);
        QCOMPARE(allWindowPages().size(), 6);
        QCOMPARE(allWindowPages().last(), WindowPage::about);
        QList<WindowPage> signIn;
        for (const WindowPage page : allWindowPages()) {
            if (requiresSignIn(page))
                signIn.append(page);
        }
        QCOMPARE(signIn, (QList<WindowPage>{WindowPage::account, WindowPage::connection}));
        QCOMPARE(symbol(WindowPage::agents), QStringLiteral("square.3.layers.3d"));
    }

    void signalsOnlyOnARealChange()
    {
        MainWindowNavigation navigation;
        QCOMPARE(navigation.page(), WindowPage::connection);
        QVERIFY(!navigation.deepSeekGuidanceRequested());
        QSignalSpy pages(&navigation, &MainWindowNavigation::pageChanged);
        QSignalSpy guidance(&navigation, &MainWindowNavigation::deepSeekGuidanceRequestedChanged);
        navigation.setPage(WindowPage::connection);
        QCOMPARE(pages.size(), 0);
        navigation.setPage(WindowPage::agents);
        navigation.setPage(WindowPage::agents);
        QCOMPARE(pages.size(), 1);
        navigation.setDeepSeekGuidanceRequested(true);
        navigation.setDeepSeekGuidanceRequested(true);
        QCOMPARE(guidance.size(), 1);
        QVERIFY(navigation.deepSeekGuidanceRequested()); // kept until someone consumes it
    }
};

QTEST_GUILESS_MAIN(WindowNavigationTest)
#include "tst_window_navigation.moc"
