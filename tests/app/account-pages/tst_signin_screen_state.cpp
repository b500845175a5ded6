/*
 * Table-driven checks of the sign-in screen's pure layout and presentation functions, with no
 * widgets created. topInset and ScreenLayout::forSize give insets, artwork and column widths by
 * mode, stage and screen size. notices picks the account and host rows, and moreOptionsItems and
 * its companions give the more-options menu. Each slot fetches its row and compares the result
 * with the expected value. near absorbs rounding in scaled values.
 */
#include "app/account-pages/core/SignInScreenViewState.h"

#include <QTest>

using namespace veltrano;
using namespace veltrano::signin;

using Mode = SignInModel::Mode;
using Kind = MenuItem::Kind;

// QTest data columns and QFETCH need these optional types registered as metatypes.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<veltrano::signin::Notice>)

namespace {

// A tolerance of 0.05 absorbs floating-point error in scaled values such as 114 * 500 / 573.
bool near(qreal a, qreal b)
{
    return std::abs(a - b) < 0.05;
}

// none and the text, error and information helpers keep the table rows short; text builds from
// UTF-8 so the non-ASCII literals arrive intact.
const std::optional<QString> none;
std::optional<QString> text(const char *value)
{
    return QString::fromUtf8(value);
}
std::optional<Notice> error(const char *value)
{
    return Notice{Notice::Kind::error, QString::fromUtf8(value)};
}
std::optional<Notice> information(const char *value)
{
    return Notice{Notice::Kind::information, QString::fromUtf8(value)};
}

// Flattens a menu into one comparable string: a dash for a divider, otherwise the title with
// "(off)" appended when disabled, all joined by "|". A disabled item followed by a divider gives
// "title(off)|—"; an empty menu gives "".
QString describe(const QList<MenuItem> &items)
{
    QStringList parts;
    for (const MenuItem &item : items) {
        if (item.kind == Kind::divider)
            parts.append(QStringLiteral("—"));
        else
            parts.append(item.title + (item.enabled ? QString() : QStringLiteral("(off)")));
    }
    return parts.join(QLatin1Char('|'));
}

} // namespace

class SignInScreenStateTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Full-height insets per mode for the entry stage and the code stage; code and password modes
    // share 120 at the code stage.
    void topInsetTable_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<bool>("codeStage");
        QTest::addColumn<qreal>("inset");
        QTest::newRow("entry code") << Mode::code << false << 114.0;
        QTest::newRow("entry password") << Mode::password << false << 134.0;
        QTest::newRow("entry reset") << Mode::reset << false << 156.0;
        QTest::newRow("code stage code") << Mode::code << true << 120.0;
        QTest::newRow("code stage password") << Mode::password << true << 120.0;
        QTest::newRow("code stage reset") << Mode::reset << true << 90.0;
    }
    void topInsetTable()
    {
        QFETCH(Mode, mode);
        QFETCH(bool, codeStage);
        QFETCH(qreal, inset);
        // topInset gives the unscaled value, and forSize must match it at heights of 573 and
        // above.
        QCOMPARE(topInset(mode, codeStage), inset);
        // At least 573 high the full inset applies, on a higher screen too.
        QVERIFY(near(ScreenLayout::forSize({900, 573}, 500, mode, codeStage).topInset, inset));
        QVERIFY(near(ScreenLayout::forSize({900, 1000}, 500, mode, codeStage).topInset, inset));
        // Lower screens shrink it proportionally.
        QVERIFY(near(ScreenLayout::forSize({900, 500}, 500, mode, codeStage).topInset, inset * 500 / 573));
    }

    void lowScreenExamples()
    {
        // Worked values of the proportional shrink at height 500: 114 * 500 / 573 ≈ 99.48 and 90 *
        // 500 / 573 ≈ 78.53.
        QVERIFY(near(ScreenLayout::forSize({900, 500}, 500, Mode::code, false).topInset, 99.48));
        QVERIFY(near(ScreenLayout::forSize({900, 500}, 500, Mode::reset, true).topInset, 78.53));
    }

    // The rows fit width × 280 / 750 capped at 360. 900 gives 336 and 600 gives 224. 964.3 is
    // where the cap is reached, so 1400 also gives 360.
    void artworkWidth_data()
    {
        QTest::addColumn<qreal>("screenWidth");
        QTest::addColumn<qreal>("artwork");
        QTest::newRow("750") << 750.0 << 280.0;
        QTest::newRow("900") << 900.0 << 336.0;
        QTest::newRow("964.3") << 964.3 << 360.0;
        QTest::newRow("1400") << 1400.0 << 360.0;
        QTest::newRow("600") << 600.0 << 224.0;
    }
    void artworkWidth()
    {
        QFETCH(qreal, screenWidth);
        QFETCH(qreal, artwork);
        QVERIFY(
            near(ScreenLayout::forSize({screenWidth, 600}, 500, Mode::code, false).artworkWidth, artwork));
    }

    // The column is 384 at scroll widths of 444 and above. Below that it is the scroll width minus
    // 60 (400 gives 340), and it is never negative (40 gives 0).
    void columnWidth_data()
    {
        QTest::addColumn<qreal>("scrollWidth");
        QTest::addColumn<qreal>("column");
        QTest::newRow("wide") << 700.0 << 384.0;
        QTest::newRow("exactly 444") << 444.0 << 384.0;
        QTest::newRow("narrower than 444") << 400.0 << 340.0;
        QTest::newRow("tiny") << 40.0 << 0.0;
    }
    void columnWidth()
    {
        QFETCH(qreal, scrollWidth);
        QFETCH(qreal, column);
        QVERIFY(near(ScreenLayout::forSize({900, 600}, scrollWidth, Mode::code, false).columnWidth, column));
    }

    // The bottom inset is 20 only for code mode at the entry stage; every other row gives 34.
    void bottomInset_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<bool>("codeStage");
        QTest::addColumn<qreal>("inset");
        QTest::newRow("entry code") << Mode::code << false << 20.0;
        QTest::newRow("code stage code") << Mode::code << true << 34.0;
        QTest::newRow("entry password") << Mode::password << false << 34.0;
        QTest::newRow("entry reset") << Mode::reset << false << 34.0;
        QTest::newRow("code stage reset") << Mode::reset << true << 34.0;
    }
    void bottomInset()
    {
        QFETCH(Mode, mode);
        QFETCH(bool, codeStage);
        QFETCH(qreal, inset);
        QCOMPARE(ScreenLayout::forSize({900, 600}, 500, mode, codeStage).bottomInset, inset);
    }

    // The account row and the host row are chosen independently. Each shows its error over its
    // notice. An inline rejection removes the account error's row but still lets the account
    // notice show. Empty strings still produce rows, so the presence of a value, not its text,
    // decides.
    void noticesTable_data()
    {
        QTest::addColumn<std::optional<QString>>("accountError");
        QTest::addColumn<std::optional<QString>>("accountNotice");
        QTest::addColumn<bool>("inlineRejection");
        QTest::addColumn<std::optional<QString>>("hostMessage");
        QTest::addColumn<std::optional<QString>>("hostNotice");
        QTest::addColumn<std::optional<Notice>>("accountRow");
        QTest::addColumn<std::optional<Notice>>("hostRow");

        const std::optional<Notice> nothing;
        QTest::newRow("nothing") << none << none << false << none << none << nothing << nothing;
        QTest::newRow("error wins over notice")
            << text("错") << text("提示") << false << none << none << error("错") << nothing;
        QTest::newRow("notice alone")
            << none << text("提示") << false << none << none << information("提示") << nothing;
        QTest::newRow("inline rejection hides the error")
            << text("验证码错误") << none << true << none << none << nothing << nothing;
        QTest::newRow("inline rejection lets the notice show")
            << text("验证码错误") << text("提示") << true << none << none << information("提示") << nothing;
        QTest::newRow("host message wins over host notice")
            << none << none << false << text("主机错误") << text("主机提示") << nothing << error("主机错误");
        QTest::newRow("host notice alone")
            << none << none << false << none << text("主机提示") << nothing << information("主机提示");
        QTest::newRow("all four: both errors") << text("错") << text("提示") << false << text("主机错误")
                                               << text("主机提示") << error("错") << error("主机错误");
        QTest::newRow("one source never hides the other") << none << text("提示") << false << text("主机错误")
                                                          << none << information("提示") << error("主机错误");
        QTest::newRow("empty texts still show")
            << text("") << none << false << none << text("") << error("") << information("");
    }
    void noticesTable()
    {
        QFETCH(std::optional<QString>, accountError);
        QFETCH(std::optional<QString>, accountNotice);
        QFETCH(bool, inlineRejection);
        QFETCH(std::optional<QString>, hostMessage);
        QFETCH(std::optional<QString>, hostNotice);
        QFETCH(std::optional<Notice>, accountRow);
        QFETCH(std::optional<Notice>, hostRow);
        // The five sources go in as given; a row is absent exactly when the expected optional is
        // empty.
        const Notices shown = notices(accountError, accountNotice, inlineRejection, hostMessage, hostNotice);
        QVERIFY(shown.account == accountRow);
        QVERIFY(shown.host == hostRow);
    }

    // In entry code mode, an address that is not accepted disables the first item but keeps the
    // divider, and the code stage in code mode has an empty menu. Password mode at entry offers
    // the other contact kind. Reset mode at entry lists both the code item and the phone item.
    void menuItems_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<bool>("codeStage");
        QTest::addColumn<MacContact>("contact");
        QTest::addColumn<bool>("accepted");
        QTest::addColumn<QString>("items");
        QTest::newRow("entry code, valid")
            << Mode::code << false << MacContact::email << true << "已有验证码|—";
        QTest::newRow("entry code, invalid address")
            << Mode::code << false << MacContact::email << false << "已有验证码(off)|—";
        QTest::newRow("code stage code") << Mode::code << true << MacContact::email << true << "";
        QTest::newRow("entry password, e-mail")
            << Mode::password << false << MacContact::email << true << "使用手机号登录|—";
        QTest::newRow("entry password, phone")
            << Mode::password << false << MacContact::phone << false << "使用邮箱登录|—";
        QTest::newRow("entry reset") << Mode::reset << false << MacContact::email << true
                                     << "已有验证码|使用手机号登录|—";
        QTest::newRow("code stage reset")
            << Mode::reset << true << MacContact::phone << true << "使用邮箱登录|—";
    }
    void menuItems()
    {
        QFETCH(Mode, mode);
        QFETCH(bool, codeStage);
        QFETCH(MacContact, contact);
        QFETCH(bool, accepted);
        QFETCH(QString, items);
        QCOMPARE(describe(moreOptionsItems(mode, codeStage, contact, accepted)), items);
    }

    // The button's name and tool tip are fixed, and its value text is non-empty only when the
    // argument is true.
    void moreOptionsTexts()
    {
        QCOMPARE(moreOptionsName(), QStringLiteral("更多选项"));
        QCOMPARE(moreOptionsToolTip(), QStringLiteral("其他登录方式、设置、Agent、项目与更新"));
        QCOMPARE(moreOptionsValue(true), QStringLiteral("有新版本"));
        QCOMPARE(moreOptionsValue(false), QString());
    }
};

QTEST_MAIN(SignInScreenStateTest)
#include "tst_signin_screen_state.moc"
