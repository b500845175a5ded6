/*
 * Drives the sign-in form through its widgets, each test building a Rig that holds a clock, a
 * scripted account, a SignInModel built over both, and a SignInForm built over the model. Most
 * tests wait for the window to become active. They then act through real mouse, key, clipboard and
 * input-method events, or through direct model calls. After each change they call settle(), so the
 * form's coalesced render brings the widgets in line with the model before anything is checked.
 * Countdowns and expiry are reached by advancing the rig's clock rather than by waiting. Child
 * widgets are looked up by object name. The last test reparents the form onto a white host and
 * saves screenshots of several states.
 */
#include "FakeSignInAccount.h"
#include "app/account-pages/views/SignInCodeField.h"
#include "app/account-pages/views/SignInControls.h"
#include "app/account-pages/views/SignInEntryBlock.h"
#include "app/account-pages/views/SignInForm.h"
#include "app/account-pages/views/SignInPalette.h"
#include "support/FakeClock.h"
#include "ui/Screenshots.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QScopeGuard>
#include <QTest>
#include <QVBoxLayout>

using namespace veltrano;
using namespace std::chrono_literals;
using Mode = SignInModel::Mode;
using Field = SignInModel::Field;
namespace palette = signin::palette;

// Registers the mode enum with the meta-type system, which QTest::addColumn<Mode> and QFETCH need
// in the data-driven spacing test.
Q_DECLARE_METATYPE(Mode)

namespace {

// Members are initialised in declaration order, so the clock and account exist before the model is
// built from them, and the model exists before the form; destruction runs in reverse, so the form
// goes first.
struct Rig {
    test::FakeClock clock;
    test::FakeSignInAccount account;
    SignInModel model{account, clock};
    SignInForm form{model};

    // The form is shown and activated at once so that tests can wait for an active window and then
    // check keyboard focus, carets and visibility.
    Rig()
    {
        form.resize(384, 560);
        form.show();
        form.activateWindow();
    }

    // findChild searches all descendants by object name. When a name is missing, qFatal ends the
    // whole run with that name in the message instead of failing a single check. T defaults to
    // QWidget for tests that only need visibility or geometry.
    template <typename T = QWidget> T *find(const char *name) const
    {
        auto *widget = form.findChild<T *>(QString::fromLatin1(name));
        if (!widget)
            qFatal("no child %s", name);
        return widget;
    }
    QLineEdit *input(const char *name) const { return find<QLineEdit>(name); }
    QAbstractButton *button(const char *name) const { return find<QAbstractButton>(name); }
    // The primary button is reached through the form's accessor rather than by object name.
    signin::SignInPrimaryButton *primary() const { return form.primaryButton(); }
    // Text committed by an input method (what a Chinese or full-width keyboard delivers).
    static void commit(QWidget *widget, const QString &text)
    {
        QInputMethodEvent event;
        event.setCommitString(text);
        // sendEvent delivers the event synchronously, so the model can be checked on the very next
        // line.
        QApplication::sendEvent(widget, &event);
    }
    // Lets the coalesced render run.
    void settle() { form.renderNow(); }
};

} // namespace

// Each private slot is one test function, and a slot ending in _data supplies the rows for the
// slot of the same name.
class SignInFormTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Submit an e-mail, paste a code, the retry at +60 s, expiry at +600 s, a new code after it.
    void codeWalkThroughTheWidgets()
    {
        Rig rig;
        QVERIFY(QTest::qWaitForWindowActive(&rig.form));
        QLineEdit *email = rig.input("emailInput");
        QTest::mouseClick(email, Qt::LeftButton);
        // A real click gives the e-mail input focus, and the model records it as the address
        // field; after settle the field's frame draws its border in the accent colour.
        QCOMPARE(rig.model.focus(), std::optional(Field::address));
        rig.settle();
        QCOMPARE(rig.find<signin::SignInFieldFrame>("emailField")->borderColor(), palette::accent);
        QTest::keyClicks(email, QStringLiteral(" A@B.cn "));
        QCOMPARE(rig.model.input(), QStringLiteral(" A@B.cn "));
        QTest::keyClick(email, Qt::Key_Return);
        QCOMPARE(rig.account.codeRequests.size(), 1);
        QCOMPARE(rig.account.codeRequests.first().value, QStringLiteral("a@b.cn"));
        rig.settle();

        // A successful request swaps the entry block for the code stage, hands focus to the empty
        // code input, and keeps the primary button disabled while no code is typed.
        QVERIFY(rig.find("codeStage")->isVisible());
        QVERIFY(!rig.find("entryBlock")->isVisible());
        QLineEdit *code = rig.input("codeInput");
        QVERIFY(code->hasFocus());
        QVERIFY(code->text().isEmpty());
        QCOMPARE(rig.find<QLabel>("signInTitle")->text(), QStringLiteral("输入邮箱验证码"));
        QCOMPARE(rig.find("sentTo")->accessibleName(), QStringLiteral("验证码已发送至 a@b.cn"));
        QCOMPARE(rig.find<QLabel>("statusLeft")->text(), QStringLiteral("10 分钟内有效"));
        QCOMPARE(rig.find<QLabel>("countdown")->text(), QStringLiteral("60 秒后可重发"));
        QCOMPARE(rig.primary()->text(), QStringLiteral("验证并继续"));
        QVERIFY(!rig.primary()->isEnabled());

        // The pasted message holds nine digits mixed with spaces and other text. Only digits are
        // kept and the code stops at six, so 123 456 参考 789 becomes 123456 and the trailing 789 is
        // dropped.
        QApplication::clipboard()->setText(QStringLiteral("123 456 参考 789"));
        QTest::keyClick(code, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(rig.model.code(), QStringLiteral("123456"));
        rig.settle();
        QCOMPARE(code->text(), QStringLiteral("123456"));
        QVERIFY(rig.primary()->isEnabled());
        // With all six boxes filled, the last box shows 6 with the accent border, and no box draws
        // a caret because there is no empty box for one.
        const auto looks = rig.find<signin::SignInCodeField>("codeField")->looks();
        QCOMPARE(looks[5].digit, QStringLiteral("6"));
        QCOMPARE(looks[5].border, palette::accent);
        QVERIFY(std::none_of(looks.begin(), looks.end(), [](const auto &look) { return look.caret; }));
        // Full-width digits and Latin letters committed by an input method are all filtered out,
        // so the code stays 123456.
        Rig::commit(code, QStringLiteral("１２３abc"));
        QCOMPARE(rig.model.code(), QStringLiteral("123456"));

        // At 59 s one second of the 60 s retry wait remains and the resend link stays hidden; one
        // more second hides the countdown and shows the link instead.
        rig.clock.advance(59s);
        rig.settle();
        QCOMPARE(rig.find<QLabel>("countdown")->text(), QStringLiteral("1 秒后可重发"));
        QVERIFY(rig.button("resendLink")->isHidden());
        rig.clock.advance(1s);
        rig.settle();
        QVERIFY(rig.find("countdown")->isHidden());
        QCOMPARE(rig.button("resendLink")->text(), QStringLiteral("重新发送"));

        // 60 + 540 = 600 s, the end of the code's validity. The code input is disabled, the model
        // drops focus, the status text switches to the expiry warning in the warning colour, the
        // primary becomes an enabled resend action, and the boxes take the expired fill.
        rig.clock.advance(540s);
        rig.settle();
        QVERIFY(!code->isEnabled());
        QVERIFY(!rig.model.focus());
        QCOMPARE(rig.find<QLabel>("statusLeft")->text(), QStringLiteral("验证码已过期，请重新获取。"));
        QCOMPARE(rig.find<QLabel>("statusLeft")->palette().color(QPalette::WindowText), palette::warning);
        QCOMPARE(rig.primary()->text(), QStringLiteral("重新发送验证码"));
        QVERIFY(rig.primary()->isEnabled());
        QCOMPARE(rig.find<signin::SignInCodeField>("codeField")->looks()[0].fill, palette::expiredBoxFill);

        // The resend answered with a wait after the expiry: the code empties and takes the focus.
        rig.account.codeReplies.push_back(MacCodeRequestResult::retryAfter(30));
        // The retry answer is queued before the key press, so the request that Return triggers
        // through the primary action is the one that receives it. That brings the request count to
        // two, re-enables and empties the code input, and starts a 30 s countdown.
        QTest::keyClick(&rig.form, Qt::Key_Return);
        QCOMPARE(rig.account.codeRequests.size(), 2);
        rig.settle();
        QVERIFY(code->isEnabled());
        QVERIFY(code->text().isEmpty());
        QVERIFY(code->hasFocus());
        QCOMPARE(rig.find<QLabel>("countdown")->text(), QStringLiteral("30 秒后可重发"));
        QCOMPARE(rig.find<QLabel>("statusLeft")->text(), QStringLiteral("未收到验证码？"));
    }

    void rejectedCode()
    {
        Rig rig;
        QVERIFY(QTest::qWaitForWindowActive(&rig.form));
        // Every sign-in code is now turned down. The model is driven straight to the code stage,
        // so the test begins at the code input.
        rig.account.rejectCodes = true;
        rig.model.setInput(QStringLiteral("a@b.cn"));
        rig.model.submit();
        rig.settle();
        QLineEdit *code = rig.input("codeInput");
        // Six digits and Return make exactly one sign-in attempt. The rejection then shows an
        // alert, paints the boxes with the rejected fill (checked on the third box) and leaves
        // focus on the code input.
        QTest::keyClicks(code, QStringLiteral("111111"));
        QTest::keyClick(code, Qt::Key_Return);
        QCOMPARE(rig.account.signIns.size(), 1);
        rig.settle();
        QVERIFY(rig.find("codeRejection")->isVisible());
        QCOMPARE(rig.find<signin::SignInAlert>("codeRejection")->text(),
                 QStringLiteral("验证码不正确或已过期，请检查后重试。"));
        QCOMPARE(rig.find<signin::SignInCodeField>("codeField")->looks()[2].fill, palette::rejectedBoxFill);
        QVERIFY(code->hasFocus());
        // A dropped character changes nothing; a real change clears the rejection.
        QTest::keyClicks(code, QStringLiteral("x"));
        rig.settle();
        QVERIFY(rig.find("codeRejection")->isVisible());
        // Backspace really changes the code, leaving 11111, so the rejection alert hides; the
        // letter typed before it had been filtered out and changed nothing.
        QTest::keyClick(code, Qt::Key_Backspace);
        rig.settle();
        QVERIFY(!rig.find("codeRejection")->isVisible());
        QCOMPARE(rig.model.code(), QStringLiteral("11111"));
    }

    // While the code input has the focus, no caret but the boxes' own shows: nothing of the first
    // box but its digit is darker than its fill (the input's own caret would be, drawn inverted
    // over whatever lies under it).
    void noInputCaretInTheBoxes_data()
    {
        // One row fills only the first box and the other fills all six, so the check covers both
        // an active first box and a first box that is no longer the last one filled.
        QTest::addColumn<QString>("digits");
        QTest::newRow("one digit") << "1";
        QTest::newRow("six digits") << "123456";
    }
    void noInputCaretInTheBoxes()
    {
        QFETCH(QString, digits);
        // A caret that does not blink: it shows on every render while the input has the focus.
        const int flashTime = QApplication::cursorFlashTime();
        QApplication::setCursorFlashTime(0);
        // The scope guard restores the application-wide flash time on every exit, including the
        // early return of a failed QVERIFY, so later tests keep the normal blinking.
        const auto restore = qScopeGuard([flashTime] { QApplication::setCursorFlashTime(flashTime); });
        Rig rig;
        QVERIFY(QTest::qWaitForWindowActive(&rig.form));
        rig.model.setInput(QStringLiteral("a@b.cn"));
        rig.model.submit();
        rig.settle();
        QLineEdit *code = rig.input("codeInput");
        QTest::keyClicks(code, digits);
        rig.settle();
        QVERIFY(code->hasFocus());
        auto *field = rig.find<signin::SignInCodeField>("codeField");
        const signin::CodeBoxLook first = field->looks()[0];
        QCOMPARE(first.digit, digits.left(1));
        QVERIFY(!first.caret);

        // The field is rendered into an image. Six boxes and five gaps of kSpacing share the
        // field's width, so each box is (width − 5·kSpacing) / 6 wide; for example, a 300-pixel
        // field with a 12-pixel spacing would give (300 − 60) / 6 = 40.
        const QImage image = field->grab().toImage();
        const qreal boxWidth = (field->width() - 5.0 * signin::SignInCodeField::kSpacing) / 6.0;
        // Inside the box's border and its rounded corners.
        const QRect box = QRectF(0, 0, boxWidth, field->height()).toAlignedRect().adjusted(4, 4, -5, -4);
        // The digit's rectangle is measured with signInFont at 23 points DemiBold, centred on the
        // first box and widened by 2 pixels on every side. Pixels inside that rectangle are
        // excluded from the scan.
        const QFontMetrics metrics(signin::signInFont(23, QFont::DemiBold));
        QRect digit = metrics.boundingRect(first.digit);
        digit.moveCenter(QRectF(0, 0, boxWidth, field->height()).center().toPoint());
        digit.adjust(-2, -2, 2, 2);
        // The fill's grey level sets the limit, and only pixels more than 8 levels darker count.
        // For example, a fill of grey 240 lets pixels down to 232 pass.
        const int fill = qGray(first.fill.rgb());
        int darker = 0;
        for (int y = box.top(); y <= box.bottom(); ++y) {
            for (int x = box.left(); x <= box.right(); ++x) {
                if (!digit.contains(x, y) && qGray(image.pixel(x, y)) < fill - 8)
                    ++darker;
            }
        }
        // Any darker pixel outside the digit and inside the border would be a caret drawn by the
        // line edit itself.
        QCOMPARE(darker, 0);
    }

    // The region menu: the button keeps its space, Return does nothing, Escape closes it.
    void regionMenu()
    {
        Rig rig;
        QVERIFY(QTest::qWaitForWindowActive(&rig.form));
        // Clicking the phone segment switches the model's contact to phone, and after the render
        // the phone input is visible.
        QTest::mouseClick(rig.button("phoneSegment"), Qt::LeftButton);
        QVERIFY(rig.model.contact() == MacContact::phone);
        rig.settle();
        QLineEdit *phone = rig.input("phoneInput");
        QVERIFY(phone->isVisible());
        QTest::mouseClick(phone, Qt::LeftButton);
        // The typed +86 prefix and dashes are not kept: the input shows the eleven-digit national
        // number, and the region button reads +86.
        QTest::keyClicks(phone, QStringLiteral("+86 138-0013-8000"));
        rig.settle();
        QCOMPARE(phone->text(), QStringLiteral("13800138000"));
        QCOMPARE(rig.button("regionButton")->text(), QStringLiteral("+86"));
        // The primary's geometry and the other-mode link's place are recorded before the menu
        // opens, so the test can later prove the menu moves nothing. placeOf maps each widget's
        // origin into form coordinates, so places compare even when parents differ.
        const QRect primaryGeometry = rig.primary()->geometry();
        const auto placeOf = [&rig](const char *name) {
            QWidget *widget = rig.find(name);
            return QRect(widget->mapTo(&rig.form, QPoint(0, 0)), widget->size());
        };
        const QRect otherModeGeometry = placeOf("otherModeLink");

        QTest::mouseClick(rig.button("regionButton"), Qt::LeftButton);
        rig.settle();
        auto *menu = rig.find("regionMenu");
        QVERIFY(menu->isVisible());
        // While the menu is open, the model holds no focus and neither the phone input nor the
        // menu has keyboard focus. The phone frame keeps its accent border, and the primary is
        // hidden but keeps its old geometry.
        QVERIFY(!rig.model.focus());
        QVERIFY(!phone->hasFocus());
        QVERIFY(!menu->hasFocus());
        QVERIFY(rig.primary()->isHidden());
        QCOMPARE(rig.primary()->geometry(), primaryGeometry);
        QCOMPARE(placeOf("otherModeLink"), otherModeGeometry);
        QCOMPARE(rig.find<signin::SignInFieldFrame>("phoneField")->borderColor(), palette::accent);
        // The menu's top edge lies at least 50 pixels below the top of the phone field.
        QVERIFY(menu->geometry().top() >= rig.find("phoneField")->mapTo(&rig.form, QPoint(0, 0)).y() + 50);

        // With the menu open, Return sends no code request and the menu stays expanded; Escape
        // collapses it in the model, and after the render the primary shows again.
        QTest::keyClick(&rig.form, Qt::Key_Return);
        QVERIFY(rig.account.codeRequests.isEmpty());
        QVERIFY(rig.model.countryMenuExpanded());
        QTest::keyClick(&rig.form, Qt::Key_Escape);
        QVERIFY(!rig.model.countryMenuExpanded());
        rig.settle();
        QVERIFY(!menu->isVisible());
        QVERIFY(!rig.primary()->isHidden());

        // The region row closes the menu and gives the typing back to the phone input.
        QTest::mouseClick(rig.button("regionButton"), Qt::LeftButton);
        rig.settle();
        QTest::mouseClick(rig.button("regionRow"), Qt::LeftButton);
        rig.settle();
        QVERIFY(!menu->isVisible());
        // Choosing the row hands keyboard focus back to the phone input and keeps the number
        // already typed.
        QVERIFY(phone->hasFocus());
        QCOMPARE(phone->text(), QStringLiteral("13800138000"));

        // A click into the phone input closes it too.
        QTest::mouseClick(rig.button("regionButton"), Qt::LeftButton);
        rig.settle();
        QVERIFY(menu->isVisible());
        QTest::mouseClick(phone, Qt::LeftButton);
        // The click collapses the menu in the model itself, so no settle is needed before the
        // check.
        QVERIFY(!rig.model.countryMenuExpanded());
    }

    void revealAffectsOnlyThePassword()
    {
        Rig rig;
        QVERIFY(QTest::qWaitForWindowActive(&rig.form));
        rig.model.setInput(QStringLiteral("a@b.cn"));
        // An address is already typed, so switching to password mode through the other-mode link
        // puts focus straight into the password input.
        QTest::mouseClick(rig.button("otherModeLink"), Qt::LeftButton);
        QCOMPARE(rig.model.mode(), Mode::password);
        rig.settle();
        QLineEdit *password = rig.input("passwordInput");
        QVERIFY(password->hasFocus());
        QCOMPARE(password->echoMode(), QLineEdit::Password);
        // The masked password input asks input methods to treat its text as sensitive and to offer
        // no predictions.
        QVERIFY(password->inputMethodHints().testFlag(Qt::ImhSensitiveData));
        QVERIFY(password->inputMethodHints().testFlag(Qt::ImhNoPredictiveText));
        QAbstractButton *reveal =
            rig.find("passwordField")->findChild<QAbstractButton *>("revealPasswordButton");
        QCOMPARE(reveal->accessibleName(), QStringLiteral("显示密码"));
        // The reveal button switches the echo mode to Normal and swaps its accessible name, while
        // focus stays in the password input.
        QTest::mouseClick(reveal, Qt::LeftButton);
        rig.settle();
        QCOMPARE(password->echoMode(), QLineEdit::Normal);
        QCOMPARE(reveal->accessibleName(), QStringLiteral("隐藏密码"));
        QVERIFY(password->hasFocus());

        // select and showCode open the reset code stage without any code request. Only the
        // new-password field gets a reveal button, so revealing it leaves the confirmation masked.
        rig.model.select(Mode::reset);
        rig.model.showCode(rig.model.challenge());
        rig.settle();
        QLineEdit *fresh = rig.input("newPasswordInput");
        QLineEdit *confirmation = rig.input("confirmationInput");
        QVERIFY(!rig.find("confirmationField")->findChild<QAbstractButton *>("revealPasswordButton"));
        QTest::mouseClick(rig.find("newPasswordField")->findChild<QAbstractButton *>("revealPasswordButton"),
                          Qt::LeftButton);
        rig.settle();
        QCOMPARE(fresh->echoMode(), QLineEdit::Normal);
        QCOMPARE(confirmation->echoMode(), QLineEdit::Password);
        QVERIFY(fresh->hasFocus());
        // The confirmation input keeps the hidden-text hint while the new password is shown.
        QVERIFY(confirmation->inputMethodHints().testFlag(Qt::ImhHiddenText));
    }

    void inputErrorAndWorking()
    {
        Rig rig;
        QVERIFY(QTest::qWaitForWindowActive(&rig.form));
        // nope is no e-mail address, so Return shows the address error with the e-mail wording and
        // focuses the e-mail input; typing any character then clears the error.
        rig.model.setInput(QStringLiteral("nope"));
        QTest::keyClick(&rig.form, Qt::Key_Return);
        rig.settle();
        QVERIFY(rig.find("inputError")->isVisible());
        QCOMPARE(rig.find<signin::SignInAlert>("inputError")->text(),
                 QStringLiteral("请输入有效的邮箱地址。"));
        QVERIFY(rig.input("emailInput")->hasFocus());
        QTest::keyClicks(rig.input("emailInput"), QStringLiteral("x"));
        rig.settle();
        QVERIFY(!rig.find("inputError")->isVisible());

        // While the account reports that it is working, the whole form is disabled, and it is
        // enabled again when the account stops.
        rig.account.setWorking(true);
        rig.settle();
        QVERIFY(!rig.form.isEnabled());
        rig.account.setWorking(false);
        rig.settle();
        QVERIFY(rig.form.isEnabled());
    }

    // The space above the primary button and the other-mode link by stage and mode, and when the
    // "已有验证码" link shows: entry stage, not password mode, a retry wait running, no code sent.
    void rowSpacingsAndTheHaveCodeLink_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<QString>("reply");   // the answer to the code request, none: no request
        QTest::addColumn<bool>("codeStage");  // stays in or returns to the code stage
        QTest::addColumn<QString>("special"); // "rejected", "expired" or nothing
        QTest::addColumn<int>("primaryAbove");
        QTest::addColumn<int>("otherModeAbove");
        QTest::addColumn<bool>("haveCode");
        // An empty string stands for no request in the reply column and for nothing in the special
        // column.
        const QString none;
        // clang-format off
        QTest::newRow("entry, code") << Mode::code << none << false << none << 16 << 20 << false;
        QTest::newRow("entry, password") << Mode::password << none << false << none << 21 << 26 << false;
        QTest::newRow("entry, reset") << Mode::reset << none << false << none << 20 << 26 << false;
        QTest::newRow("code stage") << Mode::code << "sent" << true << none << 24 << 22 << false;
        // Compared with the plain code stage, a shown rejection lowers the primary's space from 24
        // to 18, while a rejection combined with expiry keeps 24.
        QTest::newRow("code stage, rejected") << Mode::code << "sent" << true << "rejected" << 18 << 22 << false;
        QTest::newRow("code stage, rejected and expired") << Mode::code << "sent" << true << "rejected+expired" << 24 << 22 << false;
        QTest::newRow("reset code stage") << Mode::reset << "sent" << true << none << 24 << 26 << false;
        // These two rows are the only ones where the have-code link shows: a retry answer came
        // back, no code was sent, and the wait is still running.
        QTest::newRow("retry wait, nothing sent") << Mode::code << "retry:30" << false << none << 16 << 20 << true;
        QTest::newRow("reset, retry wait, nothing sent") << Mode::reset << "retry:30" << false << none << 20 << 26 << true;
        // Advancing 600 s ends the 30 s wait, so the link hides again.
        QTest::newRow("retry wait over") << Mode::code << "retry:30" << false << "expired" << 16 << 20 << false;
        // A code was sent and the contact then changed back to entry, so the link stays hidden.
        QTest::newRow("entry, a code sent") << Mode::code << "sent" << false << none << 16 << 20 << false;
        // clang-format on
    }
    void rowSpacingsAndTheHaveCodeLink()
    {
        QFETCH(Mode, mode);
        QFETCH(QString, reply);
        QFETCH(bool, codeStage);
        QFETCH(QString, special);
        QFETCH(int, primaryAbove);
        QFETCH(int, otherModeAbove);
        QFETCH(bool, haveCode);

        Rig rig;
        // This test does not wait for an active window, because isVisibleTo and the row spacing
        // depend only on the widget tree.
        rig.model.select(mode);
        rig.model.setInput(QStringLiteral("a@b.cn"));
        // With no answer queued, the request opens the code stage.
        if (reply == QLatin1String("sent"))
            rig.model.requestCode(rig.model.challenge());
        else if (reply.startsWith(QLatin1String("retry:"))) {
            // mid(6) skips the six characters of retry:, so retry:30 queues a 30 s wait.
            rig.account.codeReplies.push_back(MacCodeRequestResult::retryAfter(reply.mid(6).toInt()));
            rig.model.requestCode(rig.model.challenge());
        }
        // Only a sent answer opens the code stage; a retry answer leaves the model in entry.
        QCOMPARE(rig.model.isCodeStage(), reply == QLatin1String("sent"));
        // changeContact returns to the entry stage without forgetting the delivery.
        if (!codeStage && rig.model.isCodeStage())
            rig.model.changeContact();
        // The rejection is set on the account directly, with no attempt made, and expiry is
        // reached by advancing the full 600 s of validity.
        if (special.contains(QLatin1String("rejected")))
            rig.account.setInvalidSignInCode(true);
        if (special.contains(QLatin1String("expired")))
            rig.clock.advance(600s);
        rig.settle();

        // The space comes from the content's parent row. When the parent is not a SignInFormRow,
        // the lambda returns −1 so the comparison fails.
        const auto spaceAbove = [](QWidget *content) {
            auto *row = qobject_cast<signin::SignInFormRow *>(content->parentWidget());
            return row ? row->spaceAbove() : -1;
        };
        QCOMPARE(spaceAbove(rig.primary()), primaryAbove);
        QCOMPARE(spaceAbove(rig.find("otherModeLink")), otherModeAbove);
        QWidget *haveCodeLink = rig.find("haveCodeLink");
        QCOMPARE(haveCodeLink->isVisibleTo(&rig.form), haveCode);
        // The have-code link's row leaves 14 pixels above it whether the link is shown or hidden.
        QCOMPARE(spaceAbove(haveCodeLink), 14);
        if (haveCode) {
            // Across the whole column, centred, and it opens the code stage without a request.
            const QRect place(haveCodeLink->mapTo(&rig.form, QPoint(0, 0)), haveCodeLink->size());
            // right() is inclusive, so the space on the right is width − right − 1; a centred link
            // has that within one pixel of its left offset.
            QVERIFY(qAbs(place.left() - (rig.form.width() - place.right() - 1)) <= 1);
            // The click opens the code stage, and the request count stays at the single retry
            // request.
            QTest::mouseClick(static_cast<QAbstractButton *>(haveCodeLink), Qt::LeftButton);
            QVERIFY(rig.model.isCodeStage());
            QCOMPARE(rig.account.codeRequests.size(), 1);
        }
    }

    // The segments show the model's method: a click on the selected one changes nothing, neither
    // the look nor the accessible checked state.
    void clickOnTheSelectedSegmentChangesNothing()
    {
        Rig rig;
        QVERIFY(QTest::qWaitForWindowActive(&rig.form));
        QAbstractButton *email = rig.button("emailSegment");
        QAbstractButton *phone = rig.button("phoneSegment");
        // The checked state is read through the accessibility interface as well as from the
        // button, so both must agree.
        const auto checked = [](QWidget *segment) {
            return QAccessible::queryAccessibleInterface(segment)->state().checked;
        };
        QVERIFY(email->isChecked());
        // Clicking the segment that is already selected keeps e-mail as the contact and leaves
        // both segments as they were.
        QTest::mouseClick(email, Qt::LeftButton);
        rig.settle();
        QVERIFY(rig.model.contact() == MacContact::email);
        QVERIFY(email->isChecked());
        QVERIFY(!phone->isChecked());
        QVERIFY(checked(email));
        QVERIFY(!checked(phone));

        QTest::mouseClick(phone, Qt::LeftButton);
        rig.settle();
        QVERIFY(rig.model.contact() == MacContact::phone);
        QVERIFY(phone->isChecked());
        QVERIFY(!email->isChecked());
        // A second click on the selected phone segment leaves it checked, both on the button and
        // through accessibility.
        QTest::mouseClick(phone, Qt::LeftButton);
        rig.settle();
        QVERIFY(phone->isChecked());
        QVERIFY(checked(phone));
        QVERIFY(!checked(email));
    }

    void primaryButtonLooks()
    {
        signin::SignInPrimaryButton button;
        QCOMPARE(button.fillColor(), palette::accent);
        QCOMPARE(button.labelColor(), QColor(Qt::white));
        // When pressed, the fill keeps the accent's RGB and drops its alpha to 0.83. When
        // disabled, both fill and label switch to the disabled palette colours. The height hint is
        // 41 pixels.
        button.setDown(true);
        QCOMPARE(button.fillColor().alphaF(), 0.83f);
        QCOMPARE(button.fillColor().rgb(), palette::accent.rgb());
        button.setDown(false);
        button.setEnabled(false);
        QCOMPARE(button.fillColor(), palette::disabledFill);
        QCOMPARE(button.labelColor(), palette::disabledLabel);
        QCOMPARE(button.sizeHint().height(), 41);
    }

    void tickOnlyWhileShown()
    {
        Rig rig;
        // The constructor shows the form, which registers one sleeper on the clock; hiding the
        // form removes it and showing it again adds it back, so ticking follows visibility.
        QCOMPARE(rig.clock.sleepers(), 1);
        rig.form.hide();
        QCOMPARE(rig.clock.sleepers(), 0);
        rig.form.show();
        QCOMPARE(rig.clock.sleepers(), 1);
    }

    void screenshots()
    {
        // Only the light appearance is saved.
        const QList<ui::Appearance> light{ui::Appearance::light};
        // The form is reparented onto a paper widget with a white Window colour and an auto-filled
        // background, inside a host the form's size. Each shot is therefore taken on a white
        // ground.
        const auto shoot = [&light](Rig &rig, const QString &name) {
            // What a person sees: the form with its own palette, on the screen's white.
            QWidget host;
            auto *paper = new QWidget(&host);
            QPalette white = paper->palette();
            white.setColor(QPalette::Window, Qt::white);
            paper->setPalette(white);
            paper->setAutoFillBackground(true);
            auto *layout = new QVBoxLayout(paper);
            layout->setContentsMargins(0, 0, 0, 0);
            // The zero-margin layout makes the form fill the paper exactly.
            rig.form.setParent(paper);
            layout->addWidget(&rig.form);
            host.resize(384, 560);
            paper->resize(host.size());
            host.show();
            rig.settle();
            // Nested layouts settle one level per pass.
            for (int pass = 0; pass < 8; ++pass)
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            const QStringList files = ui::saveScreenshots(&host, name, ui::screenshotDirectory(), light);
            // The form is detached before the check that can return early, and before the host
            // goes out of scope. The host deletes its children when it is destroyed, and the form
            // belongs to the Rig.
            rig.form.setParent(nullptr);
            QVERIFY(!files.isEmpty());
            const QImage image(files.first());
            // The bottom-right pixel must be white in the first saved file.
            QCOMPARE(image.pixelColor(image.width() - 1, image.height() - 1), QColor(Qt::white));
        };
        {
            // One rig steps through the entry states one after another, and each shot settles the
            // form before saving.
            Rig rig;
            shoot(rig, QStringLiteral("signin-form-entry-code"));
            rig.model.selectContact(MacContact::phone);
            rig.model.setInput(QStringLiteral("13800138000"));
            shoot(rig, QStringLiteral("signin-form-entry-code-phone"));
            rig.model.toggleCountryMenu();
            shoot(rig, QStringLiteral("signin-form-region-menu"));
            rig.model.select(Mode::password);
            rig.model.submit();
            shoot(rig, QStringLiteral("signin-form-entry-password"));
            rig.model.select(Mode::reset);
            shoot(rig, QStringLiteral("signin-form-entry-reset"));
        }
        {
            // A code sent with four digits typed, then the same screen after the 600 s validity
            // has run out.
            Rig rig;
            rig.model.setInput(QStringLiteral("someone@example.com"));
            rig.model.submit();
            rig.model.editCode(QStringLiteral("1234"));
            shoot(rig, QStringLiteral("signin-form-code-sent"));
            rig.clock.advance(600s);
            shoot(rig, QStringLiteral("signin-form-code-expired"));
        }
        {
            Rig rig;
            // Phone contact with a six-digit code that the account turns down.
            rig.account.rejectCodes = true;
            rig.model.selectContact(MacContact::phone);
            rig.model.setInput(QStringLiteral("13800138000"));
            rig.model.submit();
            rig.model.editCode(QStringLiteral("111111"));
            rig.model.submit();
            shoot(rig, QStringLiteral("signin-form-code-rejected"));
        }
        {
            Rig rig;
            // The reset code stage with a full code and an eight-character password typed.
            rig.model.select(Mode::reset);
            rig.model.setInput(QStringLiteral("someone@example.com"));
            rig.model.submit();
            rig.model.editCode(QStringLiteral("123456"));
            rig.model.setPassword(QStringLiteral("password"));
            shoot(rig, QStringLiteral("signin-form-code-reset"));
        }
    }
};

// QTEST_MAIN creates the QApplication that widgets need and runs every slot in order.
QTEST_MAIN(SignInFormTest)
#include "tst_signin_form.moc"
