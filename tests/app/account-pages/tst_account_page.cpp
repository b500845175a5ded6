/*
 * Tests the account page and its editor sheet against FakeAccountPageSource. Data-driven tests
 * check AccountPageViewState and canSave on their own. Widget tests build MacAccountPage or
 * MacAccountEditor over the fake and drive them with mouse and key events. They then compare the
 * fake's recorded calls, the visible buttons, the opened sheets and the rendered pixels. A new
 * Snapshot goes through set() followed by renderNow() before widgets are checked, and holdReplies
 * lets a test close a sheet while an answer is still pending.
 */
#include "FakeAccountSources.h"
#include "ui/ViewChecks.h"

#include "app/account-pages/core/AccountEditorViewState.h"
#include "app/account-pages/core/AccountPageViewState.h"
#include "app/account-pages/views/MacAccountEditor.h"
#include "app/account-pages/views/MacAccountPage.h"
#include "ui/ButtonStyles.h"
#include "ui/Colors.h"
#include "ui/ConfirmationSheet.h"
#include "ui/FocusWalk.h"
#include "ui/IconTile.h"
#include "ui/Screenshots.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace veltrano;
using veltrano::test::FakeAccountPageSource;

namespace {

// A column of the current data row, inside an expression (QFETCH declares a variable).
template <typename T> T fetched(const char *name)
{
    // Returns the current row's value in column `name` as T; T must be the type the column was
    // added with, since the lookup uses that meta-type id.
    return *static_cast<T *>(QTest::qData(name, qMetaTypeId<T>()));
}

// Every account has the id acc-1; only the two contacts and the password flag vary between tests.
MacAccount account(std::optional<QString> email, std::optional<QString> phone, bool hasPassword)
{
    MacAccount result;
    result.id = QStringLiteral("acc-1");
    result.email = std::move(email);
    result.phone = std::move(phone);
    result.hasPassword = hasPassword;
    return result;
}

// The buttons of a contact row that are visible, by text.
QStringList visibleButtons(QWidget *row)
{
    // Texts are kept in findChildren order, and the comparisons below rely on that order.
    QStringList texts;
    for (QPushButton *button : row->findChildren<QPushButton *>()) {
        // isVisibleTo(row) asks whether the button would show if the row did, so the answer does
        // not depend on the window being mapped yet.
        if (button->isVisibleTo(row))
            texts.append(button->text());
    }
    return texts;
}

} // namespace

// Both declarations are needed for these types to serve as data columns and QFETCH targets.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(veltrano::ui::Appearance)

class AccountPageTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Each row list holds what a row shows from left to right: its value or status text, then its
    // buttons, in the shape the lambda in pageState rebuilds.
    void pageState_data()
    {
        QTest::addColumn<std::optional<QString>>("email");
        QTest::addColumn<std::optional<QString>>("phone");
        QTest::addColumn<bool>("hasPassword");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("emailRow");
        QTest::addColumn<QStringList>("phoneRow");
        QTest::addColumn<QStringList>("passwordRow");
        const std::optional<QString> none;
        const std::optional<QString> mail = QStringLiteral("wang@example.com");
        const std::optional<QString> tel = QStringLiteral("+8613800000000");
        QTest::newRow("both, with password")
            << mail << tel << true << "wang@example.com"
            << QStringList{"wang@example.com", "更换", "解除绑定"}
            << QStringList{"+8613800000000", "更换", "解除绑定"} << QStringList{"已设置", "更改密码"};
        // A single bound contact gets no unlink button. With the e-mail alone, its row shows just
        // "更换", and "解除绑定" appears only in the row where both contacts are bound.
        QTest::newRow("e-mail only, no password")
            << mail << none << false << "wang@example.com" << QStringList{"wang@example.com", "更换"}
            << QStringList{"未绑定", "绑定手机号"} << QStringList{"未设置", "设置密码"};
        QTest::newRow("phone only") << none << tel << true << "+8613800000000"
                                    << QStringList{"未绑定", "绑定邮箱"}
                                    << QStringList{"+8613800000000", "更换"}
                                    << QStringList{"已设置", "更改密码"};
        // With no contact at all, the name falls back to "Veltrano 账号". The password row is then a
        // single hint with no button, even though hasPassword is true.
        QTest::newRow("neither") << none << none << true << "Veltrano 账号"
                                 << QStringList{"未绑定", "绑定邮箱"} << QStringList{"未绑定", "绑定手机号"}
                                 << QStringList{"绑定邮箱或手机号后可设置"};
    }
    void pageState()
    {
        QFETCH(std::optional<QString>, email);
        QFETCH(std::optional<QString>, phone);
        const AccountPageViewState state =
            AccountPageViewState::of(account(email, phone, fetched<bool>("hasPassword")), {});
        QCOMPARE(state.name, fetched<QString>("name"));
        // Rebuilds a row from the state flags in display order: value, "更换" when bound, unlink
        // when allowed, and the bind title only when unbound. For example, bound with canUnlink
        // gives {value, "更换", "解除绑定"}.
        const auto row = [](const ContactRowState &contact) {
            QStringList shown{contact.valueText};
            if (contact.bound)
                shown.append(QStringLiteral("更换"));
            if (contact.canUnlink)
                shown.append(QStringLiteral("解除绑定"));
            if (!contact.bound)
                shown.append(contact.bindTitle);
            return shown;
        };
        QCOMPARE(row(state.email), fetched<QStringList>("emailRow"));
        QCOMPARE(row(state.phone), fetched<QStringList>("phoneRow"));
        QStringList password{state.passwordStatus};
        if (state.passwordHasButton)
            password.append(state.passwordButton);
        QCOMPARE(password, fetched<QStringList>("passwordRow"));
        // Checked against the same text in every data row, whichever contacts are bound.
        QCOMPARE(state.email.unlinkAccessibleName, QStringLiteral("解除邮箱绑定"));
        QCOMPARE(state.phone.changeAccessibleName, QStringLiteral("更换手机号"));
    }

    void pageWidgetsFollowTheState()
    {
        FakeAccountPageSource model;
        // The page starts from the account passed to it, with the phone unbound and no password.
        MacAccountPage page(model, account(QStringLiteral("wang@example.com"), std::nullopt, false), [] {});
        page.resize(560, 400);
        page.show();
        QCOMPARE(visibleButtons(page.findChild<QWidget *>(QStringLiteral("emailRow"))), QStringList{"更换"});
        QCOMPARE(visibleButtons(page.findChild<QWidget *>(QStringLiteral("phoneRow"))),
                 QStringList{"绑定手机号"});

        // Adding the phone makes both contacts bound, which brings "解除绑定" onto the e-mail row. The
        // password flag turns the password button into "更改密码" without reopening the page.
        page.setSignedIn(account(QStringLiteral("wang@example.com"), QStringLiteral("+8613800000000"), true));
        page.renderNow();
        QCOMPARE(visibleButtons(page.findChild<QWidget *>(QStringLiteral("emailRow"))),
                 (QStringList{"更换", "解除绑定"}));
        QCOMPARE(visibleButtons(page.findChild<QWidget *>(QStringLiteral("passwordRow"))),
                 QStringList{"更改密码"});
    }

    // The tile takes the system blue of the page's appearance, as the other pages' tiles do.
    void tileFollowsTheAppearance_data()
    {
        QTest::addColumn<ui::Appearance>("appearance");
        QTest::newRow("light") << ui::Appearance::light;
        QTest::newRow("dark") << ui::Appearance::dark;
    }
    void tileFollowsTheAppearance()
    {
        QFETCH(ui::Appearance, appearance);
        FakeAccountPageSource model;
        // The page is never shown, so the tile's colour must follow setPalette itself.
        MacAccountPage page(model, account(QStringLiteral("wang@example.com"), std::nullopt, true), [] {});
        page.setPalette(ui::standardPalette(appearance));
        const auto *tile = page.findChild<ui::IconTile *>();
        QVERIFY(tile);
        QCOMPARE(tile->color(), ui::systemColor(ui::SystemColor::blue, appearance));
    }

    // The rows' trailing links end at one x on the rendered page, whatever their texts' lengths.
    void trailingLinksEndAtOneEdge_data()
    {
        QTest::addColumn<std::optional<QString>>("phone");
        QTest::addColumn<bool>("hasPassword");
        QTest::newRow("e-mail only") << std::optional<QString>() << false;
        QTest::newRow("both") << std::optional<QString>(QStringLiteral("+8613800000000")) << true;
    }
    void trailingLinksEndAtOneEdge()
    {
        QFETCH(std::optional<QString>, phone);
        QFETCH(bool, hasPassword);
        FakeAccountPageSource model;
        MacAccountPage page(model, account(QStringLiteral("wang@example.com"), phone, hasPassword), [] {});
        page.setPalette(ui::standardPalette(ui::Appearance::light));
        page.resize(560, 400);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        const QImage image = page.grab().toImage();
        const qreal ratio = image.devicePixelRatio();
        QList<int> ends;
        for (const char *name : {"emailRow", "phoneRow", "passwordRow"}) {
            const QWidget *row = page.findChild<QWidget *>(QString::fromLatin1(name));
            // mapTo gives the row's origin in page coordinates, because the row's own pos() is
            // relative to its parent.
            const QRect band(row->mapTo(&page, QPoint(0, 0)), row->size());
            // The rightmost pixel of link ink: clearly blue.
            int end = -1;
            // Rows are measured in device-independent pixels and the grab in device pixels, so the
            // band is scaled. For example, a row from y 100 to 139 at ratio 2 is scanned from 200
            // to 279.
            for (int y = int(band.top() * ratio); y < int((band.bottom() + 1) * ratio); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    const QColor pixel = image.pixelColor(x, y);
                    // A pixel counts as link ink when its blue is above 150 and exceeds red by at
                    // least 61, so grey text and a light background are not counted.
                    if (pixel.blue() > 150 && pixel.blue() > pixel.red() + 60)
                        end = std::max(end, x);
                }
            }
            QVERIFY2(end >= 0, name);
            ends.append(end);
        }
        const auto [low, high] = std::minmax_element(ends.cbegin(), ends.cend());
        // Allows at most 2 device pixels between the leftmost and rightmost of the three ends; the
        // failure message lists all three.
        QVERIFY2(*high - *low <= 2,
                 qPrintable(QStringLiteral("%1 %2 %3").arg(ends[0]).arg(ends[1]).arg(ends[2])));
        // Each link as wide as its text.
        for (const QPushButton *link : page.findChildren<QPushButton *>()) {
            // The flat visible buttons are the trailing links, and each must be exactly as wide as
            // its text's advance.
            if (link->isVisibleTo(&page) && link->isFlat())
                QCOMPARE(link->width(), link->fontMetrics().horizontalAdvance(link->text()));
        }
    }

    // The header's two buttons have the views' bordered look: each renders exactly as a bordered
    // button of its text and size beside it.
    void headerButtonsAreBordered_data()
    {
        QTest::addColumn<ui::Appearance>("appearance");
        QTest::addColumn<QString>("button");
        for (const char *button : {"switchAccount", "signOut"}) {
            QTest::newRow(qPrintable(QStringLiteral("%1 light").arg(button)))
                << ui::Appearance::light << QString::fromLatin1(button);
            QTest::newRow(qPrintable(QStringLiteral("%1 dark").arg(button)))
                << ui::Appearance::dark << QString::fromLatin1(button);
        }
    }
    void headerButtonsAreBordered()
    {
        QFETCH(ui::Appearance, appearance);
        QFETCH(QString, button);
        FakeAccountPageSource model;
        MacAccountPage page(model, account(QStringLiteral("wang@example.com"), std::nullopt, true), [] {});
        page.setPalette(ui::standardPalette(appearance));
        page.resize(560, 400);
        page.show();
        QVERIFY(QTest::qWaitForWindowExposed(&page));
        auto *shown = page.findChild<QPushButton *>(button);
        // The reference shares the parent, text and geometry of the shown button, so only the
        // styling can differ. It is owned by that parent and goes away with the page.
        auto *reference = new QPushButton(shown->text(), shown->parentWidget());
        ui::makeBordered(reference);
        reference->setGeometry(shown->geometry());
        // Zero differing pixels: makeBordered's look must match the shown button exactly, in both
        // appearances.
        QCOMPARE(test::differingPixels(shown->grab().toImage(), reference->grab().toImage()), 0);
    }

    // Every focusable control of the card shows its whole keyboard ring, clear against the card:
    // the trailing links' rings are not cut by their rows.
    void focusRingsAreWhole_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("control");
        // An empty row means the control is looked up over the whole page, as the header buttons
        // are.
        QTest::newRow("switch account") << ""
                                        << "switchAccount";
        QTest::newRow("sign out") << ""
                                  << "signOut";
        QTest::newRow("e-mail change") << "emailRow"
                                       << "change";
        QTest::newRow("e-mail unlink") << "emailRow"
                                       << "unlink";
        QTest::newRow("phone unlink") << "phoneRow"
                                      << "unlink";
        QTest::newRow("password") << "passwordRow"
                                  << "passwordButton";
    }
    void focusRingsAreWhole()
    {
        QFETCH(QString, row);
        QFETCH(QString, control);
        FakeAccountPageSource model;
        QWidget frame;
        // The page sits inside a filled frame with 24-pixel margins, so the pixels around the
        // page's edge come from the frame's palette.
        frame.setPalette(ui::standardPalette(ui::Appearance::light));
        frame.setAutoFillBackground(true);
        auto *layout = new QVBoxLayout(&frame);
        layout->setContentsMargins(24, 24, 24, 24);
        auto *page = new MacAccountPage(
            model, account(QStringLiteral("wang@example.com"), QStringLiteral("+8613800000000"), true), [] {},
            &frame);
        layout->addWidget(page);
        frame.resize(600, 420);
        frame.show();
        frame.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&frame));
        // Controls are looked up inside their row because several rows have a button with the same
        // name, such as "change" or "unlink".
        QWidget *scope = row.isEmpty() ? static_cast<QWidget *>(page) : page->findChild<QWidget *>(row);
        auto *button = scope->findChild<QPushButton *>(control);
        QVERIFY(button->isVisible());
        // The window's first control took the focus when it opened, which shows no ring.
        button->clearFocus();
        // The focus is given with TabFocusReason, as keyboard navigation would give it.
        button->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(button->hasFocus());
        // The result is read as a contrast ratio, with 3.0 meaning 3:1.
        const double ring = test::ringContrast(button);
        QVERIFY2(ring >= 3.0, qPrintable(QStringLiteral("ring contrast %1").arg(ring)));
    }

    // The rows' labels, values and buttons keep the page's sizes under a platform font of another
    // size, like the title and the caption beside them.
    void textSizesIgnoreThePlatformFont_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("pixels");
        QTest::newRow("title") << "登录与安全" << 17;
        QTest::newRow("caption") << "Veltrano 账号" << 10;
        QTest::newRow("name") << "wang@example.com" << 13;
        // Every text here other than the title and the caption is expected at 13 pixels.
        for (const char *text : {"邮箱", "手机号", "密码", "未绑定", "已设置", "切换账号", "退出登录", "更换",
                                 "绑定手机号", "更改密码"})
            QTest::newRow(text) << QString::fromUtf8(text) << 13;
    }
    void textSizesIgnoreThePlatformFont()
    {
        QFETCH(QString, text);
        QFETCH(int, pixels);
        // Held for the whole test, so the page is built and shown under the other platform font
        // size.
        const test::PlatformFont platform;
        FakeAccountPageSource model;
        MacAccountPage page(model, account(QStringLiteral("wang@example.com"), std::nullopt, true), [] {});
        page.resize(560, 400);
        page.show();
        QWidget *shown = test::widgetShowing(&page, text);
        QVERIFY2(shown, qPrintable(text));
        QCOMPARE(QFontInfo(shown->font()).pixelSize(), pixels);
        // An empty joined string means textsInThePlatformSize found no text on the page at the
        // platform's size.
        QCOMPARE(test::textsInThePlatformSize(&page).join(" | "), QString());
    }

    // The editors' fields show one whole ring on keyboard focus, at least 3:1 against the sheet,
    // and keep the body size under a platform font of another size, as every text of the sheet does.
    void editorFieldsRingsAndSizes_data()
    {
        QTest::addColumn<bool>("contact");
        QTest::addColumn<QString>("field");
        QTest::newRow("address") << true << "value";
        QTest::newRow("code") << true << "code";
        QTest::newRow("current password") << false << "currentPassword";
        QTest::newRow("new password") << false << "password";
    }
    void editorFieldsRingsAndSizes()
    {
        QFETCH(bool, contact);
        QFETCH(QString, field);
        const test::PlatformFont platform;
        FakeAccountPageSource model;
        model.state.account = account(QStringLiteral("a@b.cn"), std::nullopt, true);
        // With contact true this is the e-mail editor; with false (no contact) it is the password
        // editor.
        MacAccountEditor editor(model, contact ? std::optional(MacContact::email) : std::nullopt);
        editor.setPalette(ui::standardPalette(ui::Appearance::light));
        editor.show();
        editor.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&editor));
        auto *edit = editor.findChild<QLineEdit *>(field);
        QVERIFY(edit);
        QCOMPARE(QFontInfo(edit->font()).pixelSize(), 13);
        // Besides the field, no text anywhere on the sheet may have taken the platform size.
        QCOMPARE(test::textsInThePlatformSize(&editor).join(" | "), QString());
        edit->clearFocus();
        edit->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(edit->hasFocus());
        const double ring = test::ringContrast(edit);
        QVERIFY2(ring >= 3.0, qPrintable(QStringLiteral("ring contrast %1").arg(ring)));
    }

    void workingDisablesTheCardAndLogoutPendingOnlySwitching()
    {
        FakeAccountPageSource model;
        MacAccountPage page(model, account(QStringLiteral("a@b.cn"), std::nullopt, true), [] {});
        page.show();
        auto *card = page.findChild<QWidget *>(QStringLiteral("profile"));
        auto *switchButton = page.findChild<QPushButton *>(QStringLiteral("switchAccount"));
        auto *signOut = page.findChild<QPushButton *>(QStringLiteral("signOut"));
        auto *change =
            page.findChild<QWidget *>(QStringLiteral("emailRow"))->findChild<QPushButton *>("change");

        // logoutPending alone disables only "switchAccount"; sign-out and the row buttons stay
        // usable.
        AccountPageSource::Snapshot pending;
        pending.logoutPending = true;
        model.set(pending);
        // renderNow() is called before each check, so the assertions do not depend on when the
        // page handles changed().
        page.renderNow();
        QVERIFY(!switchButton->isEnabled());
        QVERIFY(signOut->isEnabled());
        QVERIFY(change->isEnabled());

        // A fresh Snapshot, so logoutPending is false again and only isWorking differs.
        AccountPageSource::Snapshot working;
        working.isWorking = true;
        model.set(working);
        page.renderNow();
        // isWorking disables the whole profile card, and with it every button inside, sign-out
        // included.
        QVERIFY(!card->isEnabled());
        QVERIFY(!signOut->isEnabled());
        QVERIFY(!change->isEnabled());
    }

    void confirmationsCallTheControllerOnceAndCancelCallsNothing()
    {
        FakeAccountPageSource model;
        QWidget window;
        auto *page = new MacAccountPage(
            model, account(QStringLiteral("a@b.cn"), QStringLiteral("+8613800000000"), true), [] {}, &window);
        window.resize(600, 400);
        window.show();

        // Sign-out asks first: the click opens a full-size confirmation sheet, not a compact one,
        // and calls nothing yet.
        QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("signOut")), Qt::LeftButton);
        QPointer<ui::MacConfirmationSheet> sheet = page->confirmation();
        QVERIFY(sheet);
        QCOMPARE(sheet->windowTitle(), QStringLiteral("退出 Veltrano 账号？"));
        QVERIFY(!sheet->isCompact());
        sheet->cancelButton()->click();
        // QTRY_VERIFY polls, so the sheet may close after the click has returned.
        QTRY_VERIFY(!page->confirmation());
        QVERIFY(model.calls.isEmpty());

        QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("signOut")), Qt::LeftButton);
        sheet = page->confirmation();
        sheet->confirmButton()->click();
        // Two clicks on confirm must still record a single signOut.
        sheet->confirmButton()->click();
        QCOMPARE(model.calls, QStringList{"signOut"});
        QTRY_VERIFY(!page->confirmation());

        auto *phoneRow = page->findChild<QWidget *>(QStringLiteral("phoneRow"));
        QTest::mouseClick(phoneRow->findChild<QPushButton *>(QStringLiteral("unlink")), Qt::LeftButton);
        sheet = page->confirmation();
        QVERIFY(sheet);
        QCOMPARE(sheet->windowTitle(), QStringLiteral("解除手机号绑定？"));
        sheet->confirmButton()->click();
        // The phone row's unlink confirmation calls removeContact for the phone, appended after
        // the earlier signOut.
        QCOMPARE(model.calls, (QStringList{"signOut", "removeContact phone"}));
    }

    void editorsOpenFromTheRows()
    {
        FakeAccountPageSource model;
        model.state.account = account(QStringLiteral("a@b.cn"), std::nullopt, true);
        QWidget window;
        auto *page = new MacAccountPage(
            model, *model.state.account, [] {}, &window);
        window.resize(600, 400);
        window.show();
        QTest::mouseClick(
            page->findChild<QWidget *>(QStringLiteral("emailRow"))->findChild<QPushButton *>("change"),
            Qt::LeftButton);
        QPointer<MacAccountEditor> editor = page->editor();
        QVERIFY(editor);
        // The "change" button on the e-mail row opens the editor for that contact, titled "验证邮箱".
        QCOMPARE(editor->shown()->title, QStringLiteral("验证邮箱"));
        // The bound address is never prefilled.
        QVERIFY(editor->findChild<QLineEdit *>(QStringLiteral("value"))->text().isEmpty());
        // Escape closes the editor, and page->editor() must then be empty.
        QTest::keyClick(editor, Qt::Key_Escape);
        QTRY_VERIFY(!page->editor());

        QTest::mouseClick(page->findChild<QPushButton *>(QStringLiteral("passwordButton")), Qt::LeftButton);
        editor = page->editor();
        QVERIFY(editor);
        QCOMPARE(editor->shown()->title, QStringLiteral("更改密码"));
        // This account has a password, so the password editor titles itself "更改密码" and shows the
        // current-password field.
        QVERIFY(editor->findChild<QLineEdit *>(QStringLiteral("currentPassword"))->isVisibleTo(editor));
        // Opening and closing editors calls nothing on the controller.
        QVERIFY(model.calls.isEmpty());
    }

    void canSave_data()
    {
        QTest::addColumn<bool>("contactEditor");
        QTest::addColumn<QString>("first");  // value, or the new password
        // For the password editor, "second" holds the confirmation, which must equal the new
        // password.
        QTest::addColumn<QString>("second"); // code, or the confirmation
        QTest::addColumn<QString>("current");
        QTest::addColumn<bool>("hasPassword");
        QTest::addColumn<bool>("canSave");
        const QString eight = QStringLiteral("abcdefgh");
        const QString emoji8 = QStringLiteral("😀😀😀😀😀😀😀😀");
        const QString emoji4 = QStringLiteral("😀😀😀😀");                      // eight UTF-16 units
        const QString family = QStringLiteral("👨‍👩‍👧‍👦"); // one character, many units
        QTest::newRow("contact: both texts") << true << "a@b.cn"
                                             << "123456"
                                             << "" << false << true;
        QTest::newRow("contact: blank value") << true << "   "
                                              << "123456"
                                              << "" << false << false;
        QTest::newRow("contact: blank code") << true << "a@b.cn"
                                             << " \n"
                                             << "" << false << false;
        // The contact editor needs only a value and a code that are not blank; the address format
        // is not checked, and one code character is enough.
        QTest::newRow("contact: any code text") << true << "not an address"
                                                << "x"
                                                << "" << false << true;
        QTest::newRow("7 characters") << false << "abcdefg"
                                      << "abcdefg"
                                      << "" << false << false;
        QTest::newRow("8 characters") << false << eight << eight << "" << false << true;
        QTest::newRow("confirmation differs") << false << eight << "abcdefgX"
                                              << "" << false << false;
        QTest::newRow("8 emoji") << false << emoji8 << emoji8 << "" << false << true;
        // Length counts characters, not UTF-16 units. Eight emoji pass, while four emoji (eight
        // units) fail. A family emoji counts as one character, so seven letters plus it make 8 and
        // pass, and six letters plus it make 7 and fail.
        QTest::newRow("4 emoji are 4 characters") << false << emoji4 << emoji4 << "" << false << false;
        QTest::newRow("7 plus a family")
            << false << "abcdefg" + family << "abcdefg" + family << "" << false << true;
        QTest::newRow("6 plus a family")
            << false << "abcdef" + family << "abcdef" + family << "" << false << false;
        QTest::newRow("current password needed") << false << eight << eight << "" << true << false;
        // With hasPassword the current password must not be empty, but a single space is enough,
        // so it is not trimmed the way the contact fields are.
        QTest::newRow("one space counts as a current password")
            << false << eight << eight << " " << true << true;
        QTest::newRow("no password: no current needed") << false << eight << eight << "" << false << true;
    }
    void canSave()
    {
        // Only the fields of the chosen editor are set; the others keep their defaults.
        AccountEditorFields fields;
        if (fetched<bool>("contactEditor")) {
            fields.contact = MacContact::email;
            fields.value = fetched<QString>("first");
            fields.code = fetched<QString>("second");
        } else {
            fields.password = fetched<QString>("first");
            fields.confirmation = fetched<QString>("second");
            fields.currentPassword = fetched<QString>("current");
        }
        QCOMPARE(veltrano::canSave(fields, fetched<bool>("hasPassword")), fetched<bool>("canSave"));
    }

    void sendButtonLabelFollowsTheLastSentAddress()
    {
        FakeAccountPageSource model;
        model.state.account = account(std::nullopt, std::nullopt, false);
        MacAccountEditor editor(model, MacContact::email);
        editor.show();
        auto *value = editor.findChild<QLineEdit *>(QStringLiteral("value"));
        auto *send = editor.findChild<QPushButton *>(QStringLiteral("send"));
        QCOMPARE(send->text(), QStringLiteral("发送验证码"));
        // Send stays disabled until the value holds something other than spaces.
        QVERIFY(!send->isEnabled());
        QTest::keyClicks(value, QStringLiteral("   "));
        QVERIFY(!send->isEnabled());
        value->clear();
        // Surrounding spaces do not disable send, and the value is passed on untrimmed, as the
        // brackets in the recorded call show.
        QTest::keyClicks(value, QStringLiteral(" a@b.cn "));
        QVERIFY(send->isEnabled());
        QTest::mouseClick(send, Qt::LeftButton);
        // The e-mail editor of an account without e-mail asks for a code with the purpose "link".
        QCOMPARE(model.calls, QStringList{"requestCode email [ a@b.cn ] link"});
        QTRY_COMPARE(send->text(), QStringLiteral("重发验证码"));
        // The label reads "重发验证码" only while the field equals the last address a code went to,
        // spaces included. Removing the trailing space turns it back, and typing the space again
        // restores it.
        QTest::keyClick(value, Qt::Key_Backspace);
        QCOMPARE(send->text(), QStringLiteral("发送验证码"));
        QTest::keyClick(value, Qt::Key_Space);
        QCOMPARE(send->text(), QStringLiteral("重发验证码"));

        // A failed request keeps the label and shows the controller's text.
        value->setText(QStringLiteral("c@d.cn"));
        model.result = false;
        QTest::mouseClick(send, Qt::LeftButton);
        AccountPageSource::Snapshot failed = model.state;
        failed.error = QStringLiteral("验证码发送过于频繁。");
        model.set(failed);
        editor.renderNow();
        QCOMPARE(send->text(), QStringLiteral("发送验证码"));
        auto *error = editor.findChild<QLabel *>(QStringLiteral("error"));
        QVERIFY(error->isVisibleTo(&editor));
        QCOMPARE(error->text(), QStringLiteral("验证码发送过于频繁。"));
    }

    void returnSavesOnlyWhileSaveIsEnabled()
    {
        FakeAccountPageSource model;
        model.state.account = account(QStringLiteral("a@b.cn"), std::nullopt, false);
        QWidget window;
        window.show();
        // With no contact, present() opens the password editor over the window. The account has no
        // password, so the editor is titled "设置密码" and the current-password field is hidden.
        QPointer<MacAccountEditor> editor = MacAccountEditor::present(model, std::nullopt, &window);
        QVERIFY(QTest::qWaitForWindowExposed(editor));
        QCOMPARE(editor->shown()->title, QStringLiteral("设置密码"));
        QVERIFY(!editor->findChild<QLineEdit *>(QStringLiteral("currentPassword"))->isVisibleTo(editor));
        auto *password = editor->findChild<QLineEdit *>(QStringLiteral("password"));
        auto *confirmation = editor->findChild<QLineEdit *>(QStringLiteral("confirmation"));
        auto *save = editor->findChild<QPushButton *>(QStringLiteral("save"));
        auto *cancel = editor->findChild<QPushButton *>(QStringLiteral("cancel"));
        QTest::keyClicks(password, QStringLiteral("abcdefgh"));
        // The confirmation is one character short: save is disabled and not the default, so Return
        // in the field calls nothing and the sheet stays.
        QTest::keyClicks(confirmation, QStringLiteral("abcdefg"));
        QVERIFY(!save->isEnabled());
        QVERIFY(!save->isDefault());
        // Cancel is never the default or auto-default, so Return cannot fall through to it.
        QVERIFY(!cancel->isDefault() && !cancel->autoDefault());
        QTest::keyClick(confirmation, Qt::Key_Return);
        QVERIFY(model.calls.isEmpty());
        QVERIFY(editor->isVisible());

        // Adding "h" makes both fields eight equal characters, so save becomes enabled and the
        // default.
        QTest::keyClicks(confirmation, QStringLiteral("h"));
        QVERIFY(save->isEnabled());
        QVERIFY(save->isDefault());
        // Working: disabled, and no longer the default.
        AccountPageSource::Snapshot working = model.state;
        // Working disables save and takes the default away from it; the snapshot is then set back
        // so the final Return can save.
        working.isWorking = true;
        model.set(working);
        editor->renderNow();
        QVERIFY(!save->isEnabled() && !save->isDefault());
        working.isWorking = false;
        model.set(working);
        editor->renderNow();

        QTest::keyClick(confirmation, Qt::Key_Return);
        // Return in a field triggers the default save, with "none" because the account has no
        // password. The sheet then closes and is deleted, which clears the QPointer.
        QCOMPARE(model.calls, QStringList{"savePassword [abcdefgh] none"});
        QTRY_VERIFY(!editor);
    }

    // Return on a focused button of the page activates it, as Space and a click do.
    void returnActivatesTheFocusedButton_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QString>("button");
        QTest::addColumn<QString>("opened");
        QTest::newRow("切换账号") << ""
                                  << "switchAccount"
                                  << "switch";
        QTest::newRow("退出登录") << ""
                                  << "signOut"
                                  << "退出 Veltrano 账号？";
        QTest::newRow("更换邮箱") << "emailRow"
                                  << "change"
                                  << "验证邮箱";
        QTest::newRow("解除手机号绑定") << "phoneRow"
                                        << "unlink"
                                        << "解除手机号绑定？";
        QTest::newRow("更改密码") << ""
                                  << "passwordButton"
                                  << "更改密码";
    }
    void returnActivatesTheFocusedButton()
    {
        QFETCH(QString, row);
        QFETCH(QString, button);
        QFETCH(QString, opened);
        FakeAccountPageSource model;
        model.state.account = account(QStringLiteral("a@b.cn"), QStringLiteral("+8613800000000"), true);
        QWidget window;
        int switches = 0;
        auto *page = new MacAccountPage(
            model, *model.state.account, [&switches] { ++switches; }, &window);
        window.resize(600, 400);
        window.show();
        // The window must be active for Tab navigation and keyboard focus to reach the page.
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QWidget *scope = row.isEmpty() ? static_cast<QWidget *>(page) : page->findChild<QWidget *>(row);
        auto *target = scope->findChild<QPushButton *>(button);
        QVERIFY(target);
        // tabTo moves focus to the button by keyboard, as a user would, and fails the test if it
        // cannot.
        QVERIFY(test::tabTo(&window, target));

        QTest::keyClick(target, Qt::Key_Return);

        QString seen;
        // The outcome is reduced to one text: "switch" for the callback, else the open
        // confirmation's title, else the editor's title. No outcome gives an empty text, which no
        // data row expects.
        if (switches > 0)
            seen = QStringLiteral("switch");
        else if (page->confirmation())
            seen = page->confirmation()->windowTitle();
        else if (page->editor())
            seen = page->editor()->shown()->title;
        QCOMPARE(seen, opened);
        // Opening a sheet or switching accounts must not call the controller yet.
        QVERIFY(model.calls.isEmpty());
    }

    // In the editor Return on a focused button is that button's; in a field it stays "保存"'s.
    void returnInTheEditor_data()
    {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<bool>("open");
        QTest::newRow("code field: 保存")
            << "code" << QStringList{"saveContact email [c@d.cn] [123456]"} << false;
        QTest::newRow("取消") << "cancel" << QStringList{} << false;
        QTest::newRow("发送验证码") << "send" << QStringList{"requestCode email [c@d.cn] link"} << true;
    }
    void returnInTheEditor()
    {
        QFETCH(QString, focus);
        QFETCH(QStringList, calls);
        QFETCH(bool, open);
        FakeAccountPageSource model;
        model.state.account = account(QStringLiteral("a@b.cn"), std::nullopt, true);
        QWidget window;
        window.show();
        QPointer<MacAccountEditor> editor = MacAccountEditor::present(model, MacContact::email, &window);
        QVERIFY(QTest::qWaitForWindowExposed(editor));
        QApplication::setActiveWindow(editor);
        QVERIFY(QTest::qWaitForWindowActive(editor));
        QTest::keyClicks(editor->findChild<QLineEdit *>(QStringLiteral("value")), QStringLiteral("c@d.cn"));
        QTest::keyClicks(editor->findChild<QLineEdit *>(QStringLiteral("code")), QStringLiteral("123456"));
        // Both fields are filled, so save is enabled and Return in a field can reach it.
        QVERIFY(editor->findChild<QPushButton *>(QStringLiteral("save"))->isEnabled());
        auto *target = editor->findChild<QWidget *>(focus);
        QVERIFY(test::tabTo(editor, target));

        QTest::keyClick(target, Qt::Key_Return);

        QCOMPARE(model.calls, calls);
        // Send keeps the editor open while the code is awaited, and qWait(0) lets pending events
        // run before checking. Save and cancel close it, and the deleted editor clears the
        // QPointer.
        if (open) {
            QTest::qWait(0);
            QVERIFY(editor && editor->isVisible());
        } else {
            QTRY_VERIFY(!editor);
        }
    }

    void failedSaveKeepsTheSheetOpen()
    {
        FakeAccountPageSource model;
        model.state.account = account(QStringLiteral("a@b.cn"), std::nullopt, true);
        // Every operation now answers false, so the save fails.
        model.result = false;
        MacAccountEditor editor(model, std::nullopt);
        editor.show();
        QTest::keyClicks(editor.findChild<QLineEdit *>(QStringLiteral("currentPassword")),
                         QStringLiteral(" "));
        QTest::keyClicks(editor.findChild<QLineEdit *>(QStringLiteral("password")),
                         QStringLiteral("abcdefgh"));
        QTest::keyClicks(editor.findChild<QLineEdit *>(QStringLiteral("confirmation")),
                         QStringLiteral("abcdefgh"));
        QTest::mouseClick(editor.findChild<QPushButton *>(QStringLiteral("save")), Qt::LeftButton);
        // The single-space current password is passed on untrimmed, shown in brackets.
        QCOMPARE(model.calls, QStringList{"savePassword [abcdefgh] [ ]"});
        QTest::qWait(0);
        QVERIFY(editor.isVisible());
        // The failed save keeps the sheet open with what was typed still in its fields.
        QCOMPARE(editor.fields().password, QStringLiteral("abcdefgh"));
    }

    void escapeClosesWithoutACall()
    {
        FakeAccountPageSource model;
        MacAccountEditor editor(model, MacContact::phone);
        editor.show();
        QTest::keyClicks(editor.findChild<QLineEdit *>(QStringLiteral("value")),
                         QStringLiteral("+8613800000000"));
        QTest::keyClicks(editor.findChild<QLineEdit *>(QStringLiteral("code")), QStringLiteral("123456"));
        QTest::keyClick(&editor, Qt::Key_Escape);
        QVERIFY(!editor.isVisible());
        // Escape rejects the sheet, as reject() does, with no call even though both fields were
        // filled.
        QCOMPARE(editor.result(), int(QDialog::Rejected));
        QVERIFY(model.calls.isEmpty());
    }

    // The controller's answers arrive after the user closed the sheet: they change nothing.
    void repliesAfterTheSheetClosedChangeNothing()
    {
        FakeAccountPageSource model;
        // Held: send and save both wait in answer() until reply(), so the sheet can close while
        // both are pending.
        model.holdReplies = true;
        MacAccountEditor editor(model, MacContact::email);
        editor.show();
        QTest::keyClicks(editor.findChild<QLineEdit *>(QStringLiteral("value")), QStringLiteral("a@b.cn"));
        QTest::keyClicks(editor.findChild<QLineEdit *>(QStringLiteral("code")), QStringLiteral("123456"));
        QTest::mouseClick(editor.findChild<QPushButton *>(QStringLiteral("send")), Qt::LeftButton);
        QTest::mouseClick(editor.findChild<QPushButton *>(QStringLiteral("save")), Qt::LeftButton);
        QCOMPARE(model.calls.size(), 2);
        editor.reject();
        // One reply(true) resumes both waits after the sheet was rejected.
        model.reply(true);
        QTest::qWait(0);
        // The successful code request that arrived after the close leaves sentTo unset.
        QVERIFY(!editor.fields().sentTo);
        QCOMPARE(editor.result(), int(QDialog::Rejected));
        QVERIFY(!editor.isVisible());

        // And once the sheet is gone altogether, a late reply touches nothing.
        auto *gone = new MacAccountEditor(model, MacContact::email);
        gone->show();
        QTest::keyClicks(gone->findChild<QLineEdit *>(QStringLiteral("value")), QStringLiteral("a@b.cn"));
        QTest::mouseClick(gone->findChild<QPushButton *>(QStringLiteral("send")), Qt::LeftButton);
        // The editor is deleted while its code request still waits. The next reply resumes that
        // wait with the editor gone, and the test passes if nothing touches it.
        delete gone;
        model.reply(true);
        QTest::qWait(0);
    }

    void screenshots()
    {
        FakeAccountPageSource model;
        const QList<std::pair<const char *, MacAccount>> pages{
            {"account-both",
             account(QStringLiteral("wang.xiaoming@example.com"), QStringLiteral("+8613800000000"), true)},
            {"account-email-only", account(QStringLiteral("wang.xiaoming@example.com"), std::nullopt, false)},
            {"account-none", account(std::nullopt, std::nullopt, false)},
        };
        for (const auto &[name, signedIn] : pages) {
            QWidget frame;
            auto *layout = new QVBoxLayout(&frame);
            layout->setContentsMargins(24, 24, 24, 24);
            layout->addWidget(new MacAccountPage(
                model, signedIn, [] {}, &frame));
            // Width 600 and height from the frame's own size hint, so each page state is shot at
            // its natural height.
            frame.resize(600, frame.sizeHint().height());
            frame.show();
            QVERIFY(QTest::qWaitForWindowExposed(&frame));
            // Each saveScreenshots call must yield four images.
            QCOMPARE(ui::saveScreenshots(&frame, QString::fromLatin1(name)).size(), 4);
            if (QString::fromLatin1(name) == QLatin1String("account-both")) {
                // A trailing link with the keyboard focus: its ring whole beside the row's edge.
                auto *unlink = frame.findChild<QWidget *>(QStringLiteral("phoneRow"))
                                   ->findChild<QPushButton *>(QStringLiteral("unlink"));
                // The focus is given by Tab reason, so the shot shows the keyboard ring on the
                // phone row's unlink link.
                unlink->setFocus(Qt::TabFocusReason);
                QCOMPARE(ui::saveScreenshots(&frame, QStringLiteral("account-focused-link")).size(), 4);
            }
        }

        model.state.account = account(QStringLiteral("a@b.cn"), std::nullopt, true);
        // The error set on the snapshot before the editor opens shows up in the contact editor's
        // shot.
        model.state.error = QStringLiteral("验证码错误或已过期，请重新获取。");
        MacAccountEditor contact(model, MacContact::phone);
        contact.show();
        QTest::keyClicks(contact.findChild<QLineEdit *>(QStringLiteral("value")),
                         QStringLiteral("+8613800000000"));
        QVERIFY(QTest::qWaitForWindowExposed(&contact));
        contact.adjustSize();
        QCOMPARE(ui::saveScreenshots(&contact, QStringLiteral("account-editor-contact")).size(), 4);

        // The error is cleared, so the password editor is shot without it.
        model.state.error.reset();
        MacAccountEditor password(model, std::nullopt);
        password.show();
        QVERIFY(QTest::qWaitForWindowExposed(&password));
        password.adjustSize();
        QCOMPARE(ui::saveScreenshots(&password, QStringLiteral("account-editor-password")).size(), 4);
    }
};

// QTEST_MAIN creates the QApplication that the widget tests need.
QTEST_MAIN(AccountPageTest)
#include "tst_account_page.moc"
