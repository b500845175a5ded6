/*
 * Tests the status menu's model and two drawing helpers with table-driven QtTest slots.
 * StatusMenuModel::build is given a connection state, a paused flag and two optional messages. The
 * tests check the title, dot colour and accessibility label it derives, and the optional error
 * item it returns. StatusBarMenu::dotImage and StatusBarMenu::colour are checked on their own
 * against fixed sizes, probed pixels and palette-dependent colours. Each *_data slot fills a table
 * whose rows QtTest feeds one by one into the slot of the same name.
 */
#include "app/shell/views/StatusBarMenu.h"
#include "app/shell/views/StatusMenuModel.h"

#include <QPalette>
#include <QTest>

using namespace veltrano;

// Declaring these types lets QTest::addColumn and QFETCH carry them inside the test table's
// QVariant cells.
Q_DECLARE_METATYPE(veltrano::Connection)
Q_DECLARE_METATYPE(veltrano::StatusDotColour)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Shorthand for an absent message, so table rows read as none() against text(...).
std::optional<QString> none()
{
    return std::nullopt;
}

std::optional<QString> text(const QString &value)
{
    return value;
}

// Concatenates count copies of piece; a count of zero or less gives an empty string. For example,
// repeated("错", 28) is the string that sits exactly at the length limit.
QString repeated(const QString &piece, int count)
{
    QString result;
    for (int i = 0; i < count; ++i)
        result += piece;
    return result;
}

} // namespace

class StatusMenuModelTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row pairs a connection state and paused flag with a title and dot colour. The rows show
    // that paused changes the title only for stopped, not for online or stopping.
    void stateItem_data()
    {
        QTest::addColumn<Connection>("connection");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<QString>("title");
        QTest::addColumn<StatusDotColour>("colour");

        QTest::newRow("stopped") << Connection::stopped << false << "服务已停止"
                                 << StatusDotColour::secondaryLabel;
        QTest::newRow("stopped, paused")
            << Connection::stopped << true << "服务已暂停" << StatusDotColour::secondaryLabel;
        QTest::newRow("starting") << Connection::starting << false << "服务连接中" << StatusDotColour::orange;
        QTest::newRow("online") << Connection::online << false << "服务已连接" << StatusDotColour::green;
        QTest::newRow("online, paused")
            << Connection::online << true << "服务已连接" << StatusDotColour::green;
        QTest::newRow("offline") << Connection::offline << false << "服务已离线" << StatusDotColour::orange;
        QTest::newRow("error") << Connection::error << false << "服务连接错误" << StatusDotColour::red;
        QTest::newRow("stopping") << Connection::stopping << false << "服务正在停止"
                                  << StatusDotColour::orange;
        QTest::newRow("stopping, paused")
            << Connection::stopping << true << "服务正在停止" << StatusDotColour::orange;
    }

    void stateItem()
    {
        QFETCH(Connection, connection);
        QFETCH(bool, paused);
        QFETCH(QString, title);
        QFETCH(StatusDotColour, colour);

        // Both messages are absent, so no error item may appear in any state.
        const auto model = StatusMenuModel::build(connection, paused, none(), none());
        QCOMPARE(model.stateTitle, title);
        QCOMPARE(model.dotColour, colour);
        // The accessibility label is the product name and a full-width comma, followed by the
        // title.
        QCOMPARE(model.accessibilityLabel, QStringLiteral("Veltrano，") + title);
        QVERIFY(!model.error);
    }

    void errorItem_data()
    {
        QTest::addColumn<std::optional<QString>>("launcherError");
        QTest::addColumn<std::optional<QString>>("hostProblem");
        // Empty: no error item.
        QTest::addColumn<QString>("title");

        // Twenty-eight characters are kept whole; a twenty-ninth makes the title 28 characters
        // plus an ellipsis.
        const QString twentyEight = repeated(QStringLiteral("错"), 28);
        const QString family =
            QStringLiteral("👩‍👩‍👧");  // three people joined by ZWJ: one character
        const QString wide = QStringLiteral("𠀀"); // outside the BMP: two UTF-16 units

        QTest::newRow("nothing") << none() << none() << QString();
        QTest::newRow("host problem") << none() << text("服务启动失败。") << "服务启动失败。";
        QTest::newRow("launcher error wins")
            << text("无法打开 Codex。") << text("服务启动失败。") << "无法打开 Codex。";
        QTest::newRow("28 characters whole") << text(twentyEight) << none() << twentyEight;
        QTest::newRow("29 characters cut")
            << text(twentyEight + QStringLiteral("尾")) << none() << twentyEight + QStringLiteral("…");
        // Length counts user-perceived characters: 27 ideographs plus the joined family make 28,
        // so nothing is cut although the family spans several UTF-16 units.
        QTest::newRow("28 with a ZWJ emoji whole") << text(repeated(QStringLiteral("错"), 27) + family)
                                                   << none() << repeated(QStringLiteral("错"), 27) + family;
        QTest::newRow("29 with a ZWJ emoji cut before it")
            << text(twentyEight + family) << none() << twentyEight + QStringLiteral("…");
        // The 28th character is the whole family sequence, so the cut comes after it rather than
        // inside it.
        QTest::newRow("ZWJ emoji kept whole at the cut")
            << text(repeated(QStringLiteral("错"), 27) + family + QStringLiteral("尾")) << none()
            << repeated(QStringLiteral("错"), 27) + family + QStringLiteral("…");
        QTest::newRow("combining marks count once") << text(repeated(QStringLiteral("e\u0301"), 28)) << none()
                                                    << repeated(QStringLiteral("e\u0301"), 28);
        QTest::newRow("surrogate pairs count once")
            << text(repeated(wide, 28)) << none() << repeated(wide, 28);
        QTest::newRow("surrogate pairs cut")
            << text(repeated(wide, 29)) << none() << repeated(wide, 28) + QStringLiteral("…");
        QTest::newRow("only the first line") << none() << text("第一行\n第二行") << "第一行";
        // Leading empty lines, a CRLF among them, are skipped before the first line with text is
        // taken.
        QTest::newRow("leading empty lines") << none() << text("\n\r\n第一行\n第二行") << "第一行";
        QTest::newRow("only newlines") << none() << text("\n\r\n\u2028\u2029") << QString();
        QTest::newRow("empty") << none() << text(QString()) << QString();
        // Leading spaces count as text, so a first line of blanks still produces an error item.
        QTest::newRow("spaces are text") << none() << text("  \n乙") << "  ";
        QTest::newRow("tab is no line break") << none() << text("甲\t乙") << "甲\t乙";
        // The launcher's error is the message whenever it is present, even with nothing to show.
        QTest::newRow("launcher error of newlines only") << text("\n") << text("服务启动失败。") << QString();
        // Only the first line is measured, so the long second line never adds an ellipsis.
        QTest::newRow("cut applies to the first line only")
            << text("短\n" + twentyEight + QStringLiteral("尾")) << none() << "短";

        // Each of these seven characters ends a line, unlike the tab in the row above.
        const QList<std::pair<const char *, char16_t>> breaks = {
            {"line feed", u'\n'},
            {"vertical tab", u'\v'},
            {"form feed", u'\f'},
            {"carriage return", u'\r'},
            {"next line", u'\u0085'},
            {"line separator", u'\u2028'},
            {"paragraph separator", u'\u2029'},
        };
        // addRow fills %s printf-style, giving row names such as "split at line feed".
        for (const auto &[name, character] : breaks)
            QTest::addRow("split at %s", name)
                << none() << text(QStringLiteral("甲") + QChar(character) + "乙") << "甲";
    }

    void errorItem()
    {
        QFETCH(std::optional<QString>, launcherError);
        QFETCH(std::optional<QString>, hostProblem);
        QFETCH(QString, title);

        // The state is fixed to error, so only the two messages vary between rows.
        const auto model = StatusMenuModel::build(Connection::error, false, launcherError, hostProblem);
        // An empty expected title stands for no error item, as in the "nothing", "empty" and
        // newline-only rows.
        if (title.isEmpty()) {
            QVERIFY(!model.error);
            return;
        }
        QVERIFY(model.error);
        QCOMPARE(model.error->title, title);
        // The tooltip is always the whole message, unsplit.
        QCOMPARE(model.error->toolTip, launcherError ? *launcherError : *hostProblem);
    }

    void dotImage_data()
    {
        QTest::addColumn<qreal>("ratio");
        QTest::newRow("1x") << 1.0;
        QTest::newRow("2x") << 2.0;
    }

    void dotImage()
    {
        QFETCH(qreal, ratio);
        const QColor green(40, 205, 65);
        const QImage image = StatusBarMenu::dotImage(green, ratio);

        // The image is 15 by 15 logical points times the ratio, e.g. 30 by 30 pixels at 2x. It
        // keeps that ratio so it is drawn at logical size.
        QCOMPARE(image.size(), QSize(15, 15) * ratio);
        QCOMPARE(image.devicePixelRatio(), ratio);
        // Probes take logical coordinates and scale them to device pixels, so the same points are
        // checked at both ratios; at 2x, (5.0, 7.5) reads pixel (10, 15).
        const auto at = [&](qreal x, qreal y) { return image.pixelColor(int(x * ratio), int(y * ratio)); };
        // Filled in the centre, clear outside the 7-point circle.
        QCOMPARE(at(7.5, 7.5), green);
        // This probe is 2.5 points left of the centre and must be filled.
        QCOMPARE(at(5.0, 7.5), green);
        QCOMPARE(at(0, 0).alpha(), 0);
        // This probe is 5.5 points left of the centre and must be clear.
        QCOMPARE(at(2.0, 7.5).alpha(), 0);
        QCOMPARE(at(7.5, 12.5).alpha(), 0);
        QCOMPARE(at(11.5, 11.5).alpha(), 0);
    }

    // The palettes set only Window and WindowText, giving a light and a dark appearance. Green is
    // expected to differ between them; orange and red are checked in light only.
    void colours()
    {
        QPalette light;
        light.setColor(QPalette::Window, Qt::white);
        light.setColor(QPalette::WindowText, Qt::black);
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(30, 30, 30));
        dark.setColor(QPalette::WindowText, Qt::white);

        QCOMPARE(StatusBarMenu::colour(StatusDotColour::green, light), QColor(40, 205, 65));
        QCOMPARE(StatusBarMenu::colour(StatusDotColour::green, dark), QColor(50, 215, 75));
        QCOMPARE(StatusBarMenu::colour(StatusDotColour::orange, light), QColor(255, 149, 0));
        QCOMPARE(StatusBarMenu::colour(StatusDotColour::red, light), QColor(255, 59, 48));
        // The secondary label colour follows the text colour, half transparent.
        const QColor secondaryLight = StatusBarMenu::colour(StatusDotColour::secondaryLabel, light);
        QCOMPARE(secondaryLight.rgb(), QColor(Qt::black).rgb());
        // Alpha is checked within a range rather than exactly, so only roughly half transparency
        // is required.
        QVERIFY(secondaryLight.alpha() > 100 && secondaryLight.alpha() < 160);
        QCOMPARE(StatusBarMenu::colour(StatusDotColour::secondaryLabel, dark).rgb(), QColor(Qt::white).rgb());
    }
};

QTEST_GUILESS_MAIN(StatusMenuModelTest)
#include "tst_status_menu_model.moc"
