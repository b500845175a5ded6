/*
 * Widget tests for MacSignInView, driven through a FakeSignInAccount and a FakeClock. Rig builds
 * and shows one screen and renders it at once. Each test then drives the screen's SignInModel
 * directly or through mouse and keys, and checks the result: geometry, the rebuilt "…" menu,
 * accessible text, notice rows, the Tab chain and what happens on teardown. Keyboard cases first
 * put the screen into a named state with prepare, then compare Looks snapshots of the model taken
 * before and after a key press. The window must be active for focus and Tab to work.
 */
#include "FakeSignInAccount.h"
#include "support/FakeClock.h"
#include "support/TestSupport.h"

#include "app/account-pages/views/MacSignInView.h"
#include "app/account-pages/views/MacWelcomeArtwork.h"
#include "app/account-pages/views/SignInControls.h"
#include "app/account-pages/views/SignInForm.h"
#include "platform/Bundle.h"
#include "ui/Colors.h"
#include "ui/FocusRing.h"
#include "ui/FocusWalk.h"
#include "ui/Screenshots.h"
#include "ui/UnreadDot.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <memory>

using namespace veltrano;
using namespace std::chrono_literals;
using Mode = SignInModel::Mode;
using Field = SignInModel::Field;

namespace {

// Members are declared in dependency order: the clock and account are built before the view that
// uses them and destroyed after it. The view sits in a unique_ptr so a test can destroy it early
// and then check what happens to replies that arrive later.
struct Rig {
    test::FakeClock clock;
    test::FakeSignInAccount account;
    std::unique_ptr<MacSignInView> view = std::make_unique<MacSignInView>(account, clock);

    // The default 900 × 640 is the size whose geometry layoutFollowsSizeStageAndMode pins down.
    explicit Rig(QSize size = {900, 640})
    {
        view->resize(size);
        view->show();
        // Rendered straight away so the first check in a test already sees laid-out, painted
        // widgets.
        settle();
    }

    SignInModel &model() { return view->model(); }

    // Looks a descendant up by object name and aborts the test run with qFatal if it is missing,
    // so callers can use the pointer without a null check.
    template <typename T = QWidget> T *find(const char *name) const
    {
        auto *widget = view->findChild<T *>(QString::fromLatin1(name));
        if (!widget)
            qFatal("no child %s", name);
        return widget;
    }
    // Visibility relative to the view: it reports whether the row would show, whatever state the
    // top-level window is in.
    bool shows(const char *name) const { return find(name)->isVisibleTo(view.get()); }

    // Renders the view and then its form directly, instead of waiting for the event loop to get to
    // them.
    void settle()
    {
        view->renderNow();
        view->form()->renderNow();
    }
    // Runs the layout passes that the event loop would run next: each may request another, one
    // nesting level further up.
    void settleLayouts()
    {
        settle();
        // A fixed number of passes rather than a loop until none are posted: twelve nesting levels
        // of layout requests are flushed, which is assumed to cover the screen's widget tree.
        for (int pass = 0; pass < 12; ++pass)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }

    // The menu as it opens: its entries, "—" for a divider, "(off)" after a disabled one.
    QStringList openMenu()
    {
        QMenu *menu = view->moreOptionsMenu();
        // Emitting aboutToShow runs the view's rebuild of the menu without opening a popup or a
        // nested event loop.
        Q_EMIT menu->aboutToShow();
        QStringList entries;
        for (QAction *action : menu->actions()) {
            if (action->isSeparator())
                entries.append(QStringLiteral("—"));
            else
                entries.append(action->text() + (action->isEnabled() ? QString() : QStringLiteral("(off)")));
        }
        return entries;
    }
    // Returns the first action whose text matches exactly, or null. Call openMenu first so the
    // entries for the current state exist.
    QAction *menuAction(const QString &text)
    {
        for (QAction *action : view->moreOptionsMenu()->actions()) {
            if (action->text() == text)
                return action;
        }
        return nullptr;
    }
};

// Whether the form has the height its rows need.
bool formFits(Rig &rig)
{
    const SignInForm *form = rig.view->form();
    // At the form's current width, heightForWidth is used when the form supports it, and its size
    // hint otherwise. The test is exact equality, so a form that is one pixel short or one pixel
    // too tall does not fit.
    const int needed =
        form->hasHeightForWidth() ? form->heightForWidth(form->width()) : form->sizeHint().height();
    return form->height() == needed;
}

// The screen in a given state before a keyboard test: "fresh", "password" (an address typed),
// "phone", "code stage", "switching" (a cancel-switch action offered) or "claim pending".
void prepare(Rig &rig, const QString &setup, int &cancels)
{
    // Any other setup, including "fresh", changes nothing apart from the final settle.
    SignInModel &model = rig.model();
    if (setup == QLatin1String("password")) {
        model.select(Mode::password);
        model.setInput(QStringLiteral("a@b.cn"));
    } else if (setup == QLatin1String("phone")) {
        model.selectContact(MacContact::phone);
    } else if (setup == QLatin1String("code stage")) {
        model.setInput(QStringLiteral("a@b.cn"));
        // Passing the model's own challenge enters the code stage without sending a code request
        // to the account.
        model.showCode(model.challenge());
        model.editCode(QStringLiteral("123456"));
    } else if (setup == QLatin1String("switching")) {
        // The count is captured by reference, so the caller's counter records each use of the
        // cancel-switch action.
        rig.view->setCancelSwitch([&cancels] { ++cancels; });
    } else if (setup == QLatin1String("claim pending")) {
        rig.account.setClaimPending(true);
    }
    rig.settle();
}

// What the screen's state says about it, to tell what a key did.
struct Looks {
    // Each field maps to one effect name in returnActivatesTheFocusedControl: mode, contact,
    // stage, reveal and region menu.
    Mode mode;
    MacContact contact;
    bool codeStage;
    bool revealed;
    bool regionMenu;

    static Looks of(SignInModel &model)
    {
        return {model.mode(), model.contact(), model.isCodeStage(), model.revealsPassword(),
                model.countryMenuExpanded()};
    }
};

// The column's distance from the top of the scrolled content.
int columnTop(Rig &rig)
{
    // The column's geometry is relative to its parent, the scrolled content, so this is the top
    // inset the layout chose.
    return rig.find("signInColumn")->geometry().top();
}

} // namespace

class SignInScreenTest : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void layoutFollowsSizeStageAndMode()
    {
        Rig rig({900, 640});
        QTRY_COMPARE(rig.find<QWidget>("signInScroll")->x(), 336);
        // 384 is the column's widest value; the narrower case below caps it by the viewport.
        QTRY_COMPARE(rig.find("signInColumn")->width(), 384);
        QTRY_COMPARE(columnTop(rig), 114);

        rig.model().select(Mode::password);
        rig.settle();
        // Each mode and stage has its own top inset: 114 for the code entry, 134 for password, 156
        // for reset and 90 for the code stage.
        QTRY_COMPARE(columnTop(rig), 134);
        rig.model().select(Mode::reset);
        rig.settle();
        QTRY_COMPARE(columnTop(rig), 156);
        rig.model().showCode(rig.model().challenge());
        rig.settle();
        QTRY_COMPARE(columnTop(rig), 90);

        // A lower screen shrinks the inset; a narrower one the column.
        rig.view->resize(700, 500);
        rig.settle();
        // 90 × 500 / 573 = 78.5 and the expected value is 79, so the scaled inset is rounded, not
        // truncated.
        QTRY_COMPARE(columnTop(rig), 79); // 90 × 500 / 573
        QTRY_COMPARE(rig.find<QWidget>("signInScroll")->x(), 261);
        const int viewport = rig.find<QScrollArea>("signInScroll")->viewport()->width();
        // Taking viewport − 60 leaves at least 30 px on each side, which the left-margin check
        // below relies on.
        QTRY_COMPARE(rig.find("signInColumn")->width(), std::min(384, viewport - 60));
        // Centred in the scroll view.
        const QRect column = rig.find("signInColumn")->geometry();
        // QRect::right() is left + width − 1, hence the − 1 when working out the right margin; a
        // difference of one pixel is allowed for an odd leftover.
        QVERIFY(std::abs(column.left() - (viewport - column.right() - 1)) <= 1);
        QVERIFY(column.left() >= 30);
    }

    void menuPerStageAndModeWithNavigationLast_data()
    {
        // In the expected entries, "—" stands for a divider and "(off)" follows a disabled entry.
        // The host's navigation entries always come last.
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<bool>("codeStage");
        QTest::addColumn<QString>("input");
        QTest::addColumn<QStringList>("entries");
        QTest::newRow("entry code, valid address")
            << Mode::code << false << "a@b.cn" << QStringList{"已有验证码", "—", "设置", "关于"};
        // An address without a domain dot leaves "已有验证码" in the menu but disabled.
        QTest::newRow("entry code, invalid address")
            << Mode::code << false << "a@b" << QStringList{"已有验证码(off)", "—", "设置", "关于"};
        // The code stage of code mode offers no sign-in alternatives, so it has no divider before
        // the navigation entries.
        QTest::newRow("code stage code") << Mode::code << true << "a@b.cn" << QStringList{"设置", "关于"};
        QTest::newRow("password") << Mode::password << false << "a@b.cn"
                                  << QStringList{"使用手机号登录", "—", "设置", "关于"};
        QTest::newRow("entry reset") << Mode::reset << false << "a@b.cn"
                                     << QStringList{"已有验证码", "使用手机号登录", "—", "设置", "关于"};
        QTest::newRow("code stage reset")
            << Mode::reset << true << "a@b.cn" << QStringList{"使用手机号登录", "—", "设置", "关于"};
    }
    void menuPerStageAndModeWithNavigationLast()
    {
        QFETCH(Mode, mode);
        QFETCH(bool, codeStage);
        QFETCH(QString, input);
        QFETCH(QStringList, entries);
        Rig rig;
        // The navigation callback adds the host's entries each time the menu is rebuilt.
        rig.view->setNavigation([](QMenu &menu) {
            menu.addAction(QStringLiteral("设置"));
            menu.addAction(QStringLiteral("关于"));
        });
        rig.model().select(mode);
        rig.model().setInput(input);
        if (codeStage)
            rig.model().showCode(rig.model().challenge());
        QCOMPARE(rig.openMenu(), entries);
        // Opening it again rebuilds it, never appends twice.
        QCOMPARE(rig.openMenu(), entries);
    }

    void haveCodeOpensTheCodeStageWithoutARequest()
    {
        Rig rig;
        rig.model().setInput(QStringLiteral(" A@B.cn "));
        rig.openMenu();
        rig.menuAction(QStringLiteral("已有验证码"))->trigger();
        QVERIFY(rig.model().isCodeStage());
        QCOMPARE(rig.model().verifying()->address, QStringLiteral("a@b.cn"));
        // Entering the stage through the menu records no code request on the fake account.
        QVERIFY(rig.account.codeRequests.isEmpty());
    }

    void switchContactReturnsToCodeMode()
    {
        Rig rig;
        rig.model().setInput(QStringLiteral("a@b.cn"));
        rig.model().select(Mode::password);
        rig.openMenu();
        rig.menuAction(QStringLiteral("使用手机号登录"))->trigger();
        QVERIFY(rig.model().contact() == MacContact::phone);
        QCOMPARE(rig.model().mode(), Mode::code);
        // Switching the contact also clears the typed input and returns from password to code
        // mode.
        QVERIFY(rig.model().input().isEmpty());
    }

    void dotShowsOnlyWhileUnread()
    {
        Rig rig;
        auto *button = rig.view->moreOptionsButton();
        auto *dot = rig.find<ui::UnreadDot>("updateDot");
        QCOMPARE(button->size(), QSize(24, 24));
        QCOMPARE(button->accessibleName(), QStringLiteral("更多选项"));
        QCOMPARE(button->toolTip(), QStringLiteral("其他登录方式、设置、Agent、项目与更新"));
        // With no unread update the dot is hidden and the button carries no accessible value or
        // description.
        QVERIFY(!dot->isVisible());
        // Its value to assistive technologies, and its description, which is what reaches a screen
        // reader through the AT-SPI bridge.
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(button);
        QVERIFY(accessible->text(QAccessible::Value).isEmpty());
        QVERIFY(button->accessibleDescription().isEmpty());

        rig.view->setHasUnreadUpdate(true);
        rig.settle();
        QVERIFY(dot->isVisible());
        QCOMPARE(accessible->text(QAccessible::Value), QStringLiteral("有新版本"));
        QCOMPARE(accessible->text(QAccessible::Description), QStringLiteral("有新版本"));
        // The button reports itself to assistive technologies as a button with a menu.
        QCOMPARE(accessible->role(), QAccessible::ButtonMenu);
        // Over the face's top-trailing corner, and clicks go through it to the button.
        QCOMPARE(dot->geometry(), QRect(16, 0, 8, 8));
        // The point (20, 3) lies inside the dot, but childAt skips widgets that are transparent
        // for mouse events, so clicks there land on the button.
        QCOMPARE(button->childAt(20, 3), nullptr);

        rig.view->setHasUnreadUpdate(false);
        rig.settle();
        QVERIFY(!dot->isVisible());
        QVERIFY(accessible->text(QAccessible::Value).isEmpty());
        QVERIFY(button->accessibleDescription().isEmpty());
    }

    void moreOptionsPinnedToTheTrailingCorner()
    {
        Rig rig;
        auto *scroll = rig.find("signInScroll");
        auto *button = rig.view->moreOptionsButton();
        // Maps both widgets into window coordinates and subtracts, which gives the button's
        // rectangle in the scroll view's coordinates even though it is not a child of it.
        const auto place = [&] {
            return QRect(button->mapTo(scroll->window(), QPoint()) -
                             scroll->mapTo(scroll->window(), QPoint()),
                         button->size());
        };
        // A 22 px inset from the top and trailing edges for the 24 px button. The second check
        // shows the placement follows a resize.
        QCOMPARE(place(), QRect(scroll->width() - 22 - 24, 22, 24, 24));
        rig.view->resize(1200, 700);
        rig.settle();
        QCOMPARE(place(), QRect(scroll->width() - 22 - 24, 22, 24, 24));
        // Over the scroll view, not inside it: a scroll view offers assistive technologies only its
        // viewport and scroll bars.
        QAccessibleInterface *parent = QAccessible::queryAccessibleInterface(button->parentWidget());
        // The button must be among its parent's accessible children, which it could not be as a
        // descendant of the scroll view.
        QVERIFY(parent->indexOfChild(QAccessible::queryAccessibleInterface(button)) >= 0);
        QVERIFY(!scroll->isAncestorOf(button));
    }

    void noticeRows()
    {
        Rig rig;
        // With no notice, error or host text, neither row shows.
        QVERIFY(!rig.shows("accountNotice"));
        QVERIFY(!rig.shows("hostNotice"));

        rig.account.setNotice(QStringLiteral("上次登录尚未确认设备绑定，请重试。"));
        rig.settle();
        QVERIFY(rig.shows("accountNotice"));
        QCOMPARE(rig.find("accountNotice")->accessibleName(),
                 QStringLiteral("上次登录尚未确认设备绑定，请重试。"));

        // The error wins over the notice.
        rig.account.setError(QStringLiteral("请先登录 Veltrano。"));
        rig.settle();
        QCOMPARE(rig.find("accountNotice")->accessibleName(), QStringLiteral("请先登录 Veltrano。"));

        // Both host inputs: the message wins; the account row stays.
        rig.view->setHostNotice(QStringLiteral("主机提示"));
        rig.view->setHostMessage(QStringLiteral("<b>主机</b>出错"));
        rig.settle();
        QVERIFY(rig.shows("hostNotice"));
        QCOMPARE(rig.find("hostNotice")->accessibleName(), QStringLiteral("<b>主机</b>出错"));
        const auto labels = rig.find("hostNotice")->findChildren<QLabel *>();
        // At least one label shows the host message as plain text, so its markup appears literally
        // and is not rendered.
        const bool plain = std::any_of(labels.cbegin(), labels.cend(), [](const QLabel *label) {
            return label->text() == QStringLiteral("<b>主机</b>出错") && label->textFormat() == Qt::PlainText;
        });
        QVERIFY(plain);
        // Clearing the message falls back to the host notice, which stayed set.
        rig.view->setHostMessage(std::nullopt);
        rig.settle();
        QCOMPARE(rig.find("hostNotice")->accessibleName(), QStringLiteral("主机提示"));
    }

    // The notice rows are centred in the centred column, like every other row: the ink of a
    // short notice (symbol and text) has as much white to its left as to its right.
    void noticeRowsAreCentred_data()
    {
        QTest::addColumn<QString>("row");
        QTest::newRow("account notice") << "accountNotice";
        QTest::newRow("host message") << "hostNotice";
    }
    void noticeRowsAreCentred()
    {
        QFETCH(QString, row);
        Rig rig;
        // Texts that end in ink (a full-width stop ends in blank space).
        rig.account.setNotice(QStringLiteral("上次登录尚未确认设备绑定"));
        rig.view->setHostMessage(QStringLiteral("连接服务已停止"));
        // Both rows are filled so that either data row finds its notice visible; the full layout
        // passes are flushed before measuring.
        rig.settleLayouts();
        QWidget *notice = rig.find(qPrintable(row));
        QVERIFY(notice->isVisible());
        QWidget *column = rig.find("signInColumn");
        QCOMPARE(notice->width(), column->width());
        const QImage image = notice->grab().toImage();
        int left = image.width();
        int right = -1;
        // Scans the grabbed row for "ink": any pixel whose channel sum is below 3 × 235 = 705,
        // that is, darker than near-white, and records the leftmost and rightmost ink columns.
        for (int y = 0; y < image.height(); ++y) {
            for (int x = 0; x < image.width(); ++x) {
                const QColor pixel = image.pixelColor(x, y);
                if (pixel.red() + pixel.green() + pixel.blue() < 3 * 235) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            }
        }
        QVERIFY(right > left);
        // More than 20 px of white on the left shows the ink is not pushed against the leading
        // edge.
        QVERIFY2(left > 20, qPrintable(QString::number(left)));
        // A text that fits the column stays on one line.
        const QList<QLabel *> labels = notice->findChildren<QLabel *>();
        for (const QLabel *label : labels) {
            if (!label->text().isEmpty())
                QVERIFY2(label->height() < 2 * label->fontMetrics().lineSpacing(), qPrintable(label->text()));
        }
        // The white margins to the left and right of the ink may differ by at most 3 px.
        QVERIFY2(qAbs(left - (image.width() - 1 - right)) <= 3,
                 qPrintable(QStringLiteral("%1 left, %2 right").arg(left).arg(image.width() - 1 - right)));
    }

    // A notice longer than the column wraps within it.
    void longNoticeWrapsWithinTheColumn()
    {
        Rig rig;
        QString text;
        // Six repetitions of an eleven-character sentence make 66 characters, longer than one line
        // of the column.
        for (int i = 0; i < 6; ++i)
            text += QStringLiteral("解绑尚未确认，请重试。");
        rig.account.setError(text);
        rig.settleLayouts();
        QWidget *notice = rig.find("accountNotice");
        const QWidget *column = rig.find("signInColumn");
        QCOMPARE(notice->width(), column->width());
        const auto labels = notice->findChildren<QLabel *>();
        const auto found = std::find_if(labels.cbegin(), labels.cend(),
                                        [&text](const QLabel *label) { return label->text() == text; });
        QVERIFY(found != labels.cend());
        // The wrapped label must end inside the row's width.
        QVERIFY((*found)->geometry().right() < notice->width());
        // A height above two font heights, less 2 px of slack, means the text took at least two
        // lines.
        QVERIFY((*found)->height() > 2 * (*found)->fontMetrics().height() - 2);
    }

    // The "…" button is reached with Tab like every other control, and Space opens its menu.
    void moreOptionsIsReachedByKeyboard()
    {
        Rig rig;
        // Keyboard focus and Tab only work in the active window, so each keyboard test waits for
        // activation first.
        QApplication::setActiveWindow(rig.view.get());
        QVERIFY(QTest::qWaitForWindowActive(rig.view.get()));
        QToolButton *button = rig.view->moreOptionsButton();
        QVERIFY(button->focusPolicy() & Qt::TabFocus);
        bool reached = false;
        // Tab is sent to the focused widget, or to the view while nothing has focus, up to 30
        // presses before the test gives up.
        for (int press = 0; press < 30 && !reached; ++press) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : rig.view.get(),
                            Qt::Key_Tab);
            reached = button->hasFocus();
        }
        QVERIFY(reached);
        QMenu *menu = rig.view->moreOptionsMenu();
        QSignalSpy opened(menu, &QMenu::aboutToShow);
        // The menu runs its own loop while open: close it from there.
        QTimer::singleShot(0, menu, [menu] { menu->close(); });
        QTest::keyClick(button, Qt::Key_Space);
        // Exactly one opening: Space on the button opened the menu once.
        QCOMPARE(opened.count(), 1);
    }

    // Every button that Tab reaches shows where the focus is: segments, links, the primary button,
    // the "…" button.
    void everyButtonTabReachesShowsItsFocus()
    {
        Rig rig;
        QApplication::setActiveWindow(rig.view.get());
        QVERIFY(QTest::qWaitForWindowActive(rig.view.get()));
        QSet<QWidget *> seen;
        int buttons = 0;
        // Stops when a widget gains focus a second time, which means the Tab chain has wrapped, or
        // after 40 presses.
        for (int press = 0; press < 40; ++press) {
            QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : rig.view.get(),
                            Qt::Key_Tab);
            QWidget *focused = QApplication::focusWidget();
            QVERIFY(focused);
            if (seen.contains(focused))
                break;
            seen.insert(focused);
            // Only buttons are checked for a visible ring; fields are visited without that check.
            if (qobject_cast<QAbstractButton *>(focused)) {
                ++buttons;
                QVERIFY2(ui::focusRingShown(focused),
                         qPrintable(QStringLiteral("%1 \"%2\" shows no focus")
                                        .arg(QString::fromLatin1(focused->metaObject()->className()),
                                             focused->accessibleName())));
            }
        }
        // The two segments, a link, the primary button and the "…" button at least.
        QVERIFY2(buttons >= 5, qPrintable(QString::number(buttons)));
        QVERIFY(seen.contains(rig.view->moreOptionsButton()));
    }

    // Tab stops only on what shows its focus: the scroll area around the column takes none, so a
    // fresh screen starts on its first control.
    void tabStopsAreVisibleControls_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::newRow("fresh") << "fresh";
        QTest::newRow("password") << "password";
        QTest::newRow("phone") << "phone";
        QTest::newRow("code stage") << "code stage";
    }
    void tabStopsAreVisibleControls()
    {
        QFETCH(QString, setup);
        Rig rig;
        int cancels = 0;
        prepare(rig, setup, cancels);
        QApplication::setActiveWindow(rig.view.get());
        QVERIFY(QTest::qWaitForWindowActive(rig.view.get()));
        const QList<QWidget *> stops = test::tabStops(rig.view.get());
        QVERIFY(stops.size() >= 3);
        for (const QWidget *stop : stops)
            QVERIFY2(test::invisibleStop(stop).isEmpty(), qPrintable(test::invisibleStop(stop)));
        // The "…" button must be among the Tab stops in every state.
        QVERIFY(stops.contains(rig.view->moreOptionsButton()));
    }

    // The scroll area is out of the Tab chain only: a click beside the column still takes the
    // focus from a field, as it always did.
    void aClickBesideTheColumnStillTakesTheFocus()
    {
        Rig rig;
        QApplication::setActiveWindow(rig.view.get());
        QVERIFY(QTest::qWaitForWindowActive(rig.view.get()));
        auto *email = rig.find<QLineEdit>("emailInput");
        QTest::mouseClick(email, Qt::LeftButton);
        QVERIFY(email->hasFocus());
        QCOMPARE(rig.model().focus(), std::optional(Field::address));
        QWidget *viewport = rig.find<QScrollArea>("signInScroll")->viewport();
        // Clicks near the viewport's bottom-left corner, outside the column and away from any
        // control.
        QTest::mouseClick(viewport, Qt::LeftButton, {}, QPoint(4, viewport->height() - 4));
        QVERIFY(!email->hasFocus());
        // The model's focus is cleared together with the widget's.
        QCOMPARE(rig.model().focus(), std::nullopt);
    }

    // "显示密码" and the region button "+86" are reached by Tab and show their ring there.
    void revealAndRegionAreReachedByKeyboard_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("name");
        QTest::newRow("显示密码") << "password"
                                  << "revealPasswordButton"
                                  << "显示密码";
        QTest::newRow("+86") << "phone"
                             << "regionButton"
                             << "+86";
    }
    void revealAndRegionAreReachedByKeyboard()
    {
        QFETCH(QString, setup);
        QFETCH(QString, target);
        QFETCH(QString, name);
        Rig rig;
        int cancels = 0;
        prepare(rig, setup, cancels);
        QApplication::setActiveWindow(rig.view.get());
        QVERIFY(QTest::qWaitForWindowActive(rig.view.get()));
        // Object names are Latin-1, so the data string is converted for the lookup.
        auto *control = rig.find<QAbstractButton>(target.toLatin1().constData());
        QCOMPARE(control->accessibleName(), name);
        QVERIFY(test::tabTo(rig.view.get(), control));
        QVERIFY(ui::focusRingShown(control));
        // Space works there as a click does.
        const Looks before = Looks::of(rig.model());
        QTest::keyClick(control, Qt::Key_Space);
        rig.settle();
        const Looks after = Looks::of(rig.model());
        // Only one of the two changes is expected, depending on which control the row targets.
        QVERIFY(before.revealed != after.revealed || before.regionMenu != after.regionMenu);
    }

    // Return on a focused button or link activates that control; in a text field, and on the
    // primary button, it is the form's primary action.
    void returnActivatesTheFocusedControl_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QStringList>("effects");
        QTest::newRow("e-mail input") << "fresh"
                                      << "emailInput" << QStringList{"submit"};
        QTest::newRow("password input") << "password"
                                        << "passwordInput" << QStringList{"submit"};
        QTest::newRow("phone input") << "phone"
                                     << "phoneInput" << QStringList{"submit"};
        QTest::newRow("primary button") << "fresh"
                                        << "primaryButton" << QStringList{"submit"};
        QTest::newRow("取消切换账号") << "switching"
                                      << "cancelSwitch" << QStringList{"cancel"};
        QTest::newRow("重试绑定设备") << "claim pending"
                                      << "retryDeviceClaim" << QStringList{"retry"};
        QTest::newRow("…") << "fresh"
                           << "moreOptions" << QStringList{"menu"};
        QTest::newRow("短信验证码") << "fresh"
                                    << "phoneSegment" << QStringList{"contact"};
        QTest::newRow("邮箱验证码") << "phone"
                                    << "emailSegment" << QStringList{"contact"};
        QTest::newRow("使用密码登录") << "fresh"
                                      << "otherModeLink" << QStringList{"mode"};
        QTest::newRow("忘记密码？") << "password"
                                    << "forgotPasswordLink" << QStringList{"mode"};
        QTest::newRow("先用邮箱登录") << "phone"
                                      << "emailFirstLink" << QStringList{"contact"};
        QTest::newRow("更换地址") << "code stage"
                                  << "changeContactLink" << QStringList{"stage"};
        QTest::newRow("显示密码") << "password"
                                  << "revealPasswordButton" << QStringList{"reveal"};
        QTest::newRow("+86") << "phone"
                             << "regionButton" << QStringList{"region menu"};
    }
    void returnActivatesTheFocusedControl()
    {
        QFETCH(QString, setup);
        QFETCH(QString, target);
        QFETCH(QStringList, effects);
        Rig rig;
        int cancels = 0;
        prepare(rig, setup, cancels);
        QApplication::setActiveWindow(rig.view.get());
        QVERIFY(QTest::qWaitForWindowActive(rig.view.get()));
        QWidget *control = rig.find(target.toLatin1().constData());
        QVERIFY(test::tabTo(rig.view.get(), control));
        QMenu *menu = rig.view->moreOptionsMenu();
        QSignalSpy menuOpened(menu, &QMenu::aboutToShow);
        // The menu runs its own loop while open: it is closed from there.
        connect(menu, &QMenu::aboutToShow, menu, [menu] { QTimer::singleShot(0, menu, &QMenu::close); });
        const Looks before = Looks::of(rig.model());

        QTest::keyClick(control, Qt::Key_Return);
        rig.settle();

        const Looks after = Looks::of(rig.model());
        QStringList seen;
        // An input error counts as a submission too: Return in a field with an invalid address
        // still runs the primary action and is refused.
        if (!rig.account.codeRequests.isEmpty() || !rig.account.signIns.isEmpty() || rig.model().inputError())
            seen.append(QStringLiteral("submit"));
        if (cancels > 0)
            seen.append(QStringLiteral("cancel"));
        if (rig.account.claimRetries > 0)
            seen.append(QStringLiteral("retry"));
        if (!menuOpened.isEmpty())
            seen.append(QStringLiteral("menu"));
        if (after.contact != before.contact)
            seen.append(QStringLiteral("contact"));
        if (after.mode != before.mode)
            seen.append(QStringLiteral("mode"));
        if (after.codeStage != before.codeStage)
            seen.append(QStringLiteral("stage"));
        if (after.revealed != before.revealed)
            seen.append(QStringLiteral("reveal"));
        if (after.regionMenu != before.regionMenu)
            seen.append(QStringLiteral("region menu"));
        // The whole list is compared, so a row fails if the key had any side effect besides the
        // expected one; the order is fixed by the order of the checks above.
        QCOMPARE(seen, effects);
    }

    // The screen's state lives while the window shows it: after it has left the window's content
    // (a sign-in took the window to the workspace), shown again it starts in the entry stage with
    // empty fields, and no password, code or new password stays in any of its inputs.
    void aScreenShownAgainStartsAfresh_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("password sign-in") << "password";
        QTest::newRow("code sign-in") << "code";
        QTest::newRow("reset code stage") << "reset";
    }
    void aScreenShownAgainStartsAfresh()
    {
        QFETCH(QString, how);
        test::FakeClock clock;
        test::FakeSignInAccount account;
        QStackedWidget window;
        // Created with new because addWidget hands ownership to the stacked widget, which deletes
        // both pages when it is destroyed.
        auto *screen = new MacSignInView(account, clock);
        auto *workspace = new QWidget;
        window.addWidget(screen);
        window.addWidget(workspace);
        window.resize(900, 640);
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        SignInModel &model = screen->model();
        // Same steps as Rig::settle, for a screen that is not in a Rig.
        const auto settle = [screen] {
            screen->renderNow();
            screen->form()->renderNow();
        };
        // Lists each line edit that still holds text as "objectName=text", so a failure names the
        // field.
        const auto inputs = [screen] {
            QStringList texts;
            for (const QLineEdit *input : screen->findChildren<QLineEdit *>()) {
                if (!input->text().isEmpty())
                    texts.append(input->objectName() + QLatin1Char('=') + input->text());
            }
            return texts;
        };

        if (how == QLatin1String("password")) {
            model.select(Mode::password);
            model.setInput(QStringLiteral("someone@example.com"));
            settle();
            QLineEdit *password = screen->findChild<QLineEdit *>(QStringLiteral("passwordInput"));
            QTest::keyClicks(password, QStringLiteral("fourteen-chars"));
            // Revealing the password lets the check below show that the reveal is reset when the
            // screen is shown again.
            model.toggleRevealsPassword();
            QTest::keyClick(password, Qt::Key_Return);
            QCOMPARE(account.signIns.size(), 1);
        } else {
            if (how == QLatin1String("reset"))
                model.select(Mode::reset);
            model.setInput(QStringLiteral("someone@example.com"));
            model.submit();
            QVERIFY(model.isCodeStage());
            settle();
            QTest::keyClicks(screen->findChild<QLineEdit *>(QStringLiteral("codeInput")),
                             QStringLiteral("123456"));
            // The reset case stops in the code stage with a new password typed, without
            // submitting.
            if (how == QLatin1String("reset")) {
                model.setPassword(QStringLiteral("new-password"));
                model.setConfirmation(QStringLiteral("new-password"));
            } else {
                model.submit();
                QCOMPARE(account.signIns.size(), 1);
            }
        }
        settle();
        // Precondition: some input is filled, so the checks after switching pages mean something.
        QVERIFY(!inputs().isEmpty());

        window.setCurrentWidget(workspace); // signed in: the window shows the workspace
        // The inputs are already empty as soon as the screen leaves the stack's current page,
        // before it is shown again.
        QVERIFY(inputs().isEmpty());
        window.setCurrentWidget(screen); // "切换账号" or "退出登录"
        settle();
        QCOMPARE(model.mode(), Mode::code);
        QVERIFY(!model.isCodeStage());
        QVERIFY(model.input().isEmpty());
        QVERIFY(model.password().isEmpty());
        QVERIFY(model.deliveries().isEmpty());
        QVERIFY(!model.revealsPassword());
        QVERIFY(inputs().isEmpty());
        QVERIFY(screen->findChild<QWidget *>(QStringLiteral("entryBlock"))->isVisible());
        QVERIFY(!screen->findChild<QWidget *>(QStringLiteral("codeStage"))->isVisible());
        QCOMPARE(screen->form()->primaryButton()->text(), QStringLiteral("获取验证码"));

        // Hiding the whole window keeps what is typed: the screen is still the window's content.
        model.setInput(QStringLiteral("a@b.cn"));
        window.hide();
        window.show();
        // Hiding the top-level window is not leaving the content, so the typed input survives.
        QCOMPARE(model.input(), QStringLiteral("a@b.cn"));
    }

    // While the code field shows the rejection, the error stays out of the notices.
    void inlineRejectionKeepsTheErrorOutOfTheRow()
    {
        Rig rig;
        rig.model().setInput(QStringLiteral("a@b.cn"));
        rig.model().showCode(rig.model().challenge());
        rig.account.setError(QStringLiteral("验证码错误"));
        // The account reports both an error and an invalid code, which is the state in which the
        // field shows the rejection inline.
        rig.account.setInvalidSignInCode(true);
        rig.settle();
        QVERIFY(rig.model().showsInlineCodeRejection());
        QVERIFY(!rig.shows("accountNotice"));
    }

    void logoutNeedsSignInSwitchesResetToPassword_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<Mode>("after");
        QTest::newRow("reset") << Mode::reset << Mode::password;
        QTest::newRow("code") << Mode::code << Mode::code;
        QTest::newRow("password") << Mode::password << Mode::password;
    }
    void logoutNeedsSignInSwitchesResetToPassword()
    {
        QFETCH(Mode, mode);
        QFETCH(Mode, after);
        Rig rig;
        rig.model().setInput(QStringLiteral("a@b.cn"));
        rig.model().select(mode);
        if (mode == Mode::reset) {
            rig.model().showCode(rig.model().challenge());
            rig.model().editCode(QStringLiteral("123456"));
            rig.model().setPassword(QStringLiteral("secret-pass"));
            rig.model().setConfirmation(QStringLiteral("secret-pass"));
        }
        QVERIFY(!rig.shows("logoutNotice"));
        rig.account.setLogoutNeeded(true);
        rig.settle();
        // Only reset is forced away, to password; code and password modes stay as they were.
        QCOMPARE(rig.model().mode(), after);
        QVERIFY(rig.shows("logoutNotice"));
        QCOMPARE(rig.find<QLabel>("logoutNotice")->text(),
                 QStringLiteral("请重新登录原账号，以确认设备解绑。"));
        if (mode == Mode::reset) {
            QVERIFY(!rig.model().isCodeStage());
            // Leaving reset also drops the code stage and clears the code, the new password and
            // its confirmation.
            QVERIFY(rig.model().code().isEmpty());
            QVERIFY(rig.model().password().isEmpty());
            QVERIFY(rig.model().confirmation().isEmpty());
        }
        // Back to false: nothing changes here; a later reset stays reset until the next change.
        rig.model().select(Mode::reset);
        rig.account.setLogoutNeeded(false);
        rig.settle();
        QCOMPARE(rig.model().mode(), Mode::reset);
        QVERIFY(!rig.shows("logoutNotice"));
    }

    void accountButtons()
    {
        Rig rig;
        QVERIFY(!rig.shows("retryDeviceClaim"));
        QVERIFY(!rig.shows("cancelSwitch"));

        rig.account.setClaimPending(true);
        int cancels = 0;
        rig.view->setCancelSwitch([&cancels] { ++cancels; });
        rig.settle();
        auto *retry = rig.find<QPushButton>("retryDeviceClaim");
        auto *cancel = rig.find<QPushButton>("cancelSwitch");
        QVERIFY(rig.shows("retryDeviceClaim"));
        QCOMPARE(retry->text(), QStringLiteral("重试绑定设备"));
        QCOMPARE(cancel->text(), QStringLiteral("取消切换账号"));
        // Return belongs to the form's primary button.
        QVERIFY(!retry->autoDefault() && !cancel->autoDefault());

        QTest::mouseClick(retry, Qt::LeftButton);
        QCOMPARE(rig.account.claimRetries, 1);
        QTest::mouseClick(cancel, Qt::LeftButton);
        QCOMPARE(cancels, 1);

        // While an operation runs, neither button nor the menu reacts.
        rig.account.setWorking(true);
        rig.settle();
        QVERIFY(!retry->isEnabled());
        QVERIFY(!cancel->isEnabled());
        QVERIFY(!rig.view->moreOptionsButton()->isEnabled());
        // A click on the disabled button does not reach the account, so the count stays at 1.
        QTest::mouseClick(retry, Qt::LeftButton);
        QCOMPARE(rig.account.claimRetries, 1);

        rig.account.setWorking(false);
        // An empty action hides the cancel-switch button again.
        rig.view->setCancelSwitch({});
        rig.account.setClaimPending(false);
        rig.settle();
        QVERIFY(!rig.shows("retryDeviceClaim"));
        QVERIFY(!rig.shows("cancelSwitch"));
        QVERIFY(rig.view->moreOptionsButton()->isEnabled());
    }

    // The cancel-switch action may end the screen itself.
    void cancelSwitchMayDestroyTheScreen()
    {
        Rig rig;
        QPointer<MacSignInView> view = rig.view.get();
        // The action destroys the view while the view is still handling its own button's click.
        // The QPointer turns null on deletion, so the check proves the view was destroyed and the
        // click returned without touching it afterwards.
        rig.view->setCancelSwitch([&rig] { rig.view.reset(); });
        rig.settle();
        rig.find<QPushButton>("cancelSwitch")->click();
        QVERIFY(view.isNull());
    }

    void timelineRunsOnlyWhileShown()
    {
        Rig rig;
        // The model's timeline follows the view's visibility: hide stops it and show starts it
        // again.
        QVERIFY(rig.model().isTicking());
        rig.view->hide();
        QVERIFY(!rig.model().isTicking());
        rig.view->show();
        QVERIFY(rig.model().isTicking());
    }

    void destroyedWhileACodeRequestIsPending()
    {
        Rig rig;
        // With holdReplies set, the fake account queues its replies until releaseReplies.
        rig.account.holdReplies = true;
        rig.model().setInput(QStringLiteral("a@b.cn"));
        QTest::mouseClick(rig.view->form()->findChild<QWidget *>(QStringLiteral("primaryButton")),
                          Qt::LeftButton);
        QCOMPARE(rig.account.codeRequests.size(), 1);
        // The screen is destroyed before its code request is answered. The reply must still be
        // delivered, once, with no screen left to receive it; QTRY allows for asynchronous
        // delivery.
        rig.view.reset();
        rig.account.releaseReplies();
        QTRY_COMPARE(rig.account.repliesDelivered, 1);
    }

    void destroyedWhileASignInIsPending()
    {
        Rig rig;
        rig.account.holdReplies = true;
        rig.model().setInput(QStringLiteral("a@b.cn"));
        rig.model().showCode(rig.model().challenge());
        rig.model().editCode(QStringLiteral("123456"));
        rig.settle();
        QTest::mouseClick(rig.view->form()->findChild<QWidget *>(QStringLiteral("primaryButton")),
                          Qt::LeftButton);
        QCOMPARE(rig.account.signIns.size(), 1);
        // The reply that arrives late is a code rejection, the reply the screen would otherwise
        // show inline.
        rig.account.rejectCodes = true;
        rig.view.reset();
        rig.account.releaseReplies();
        QTRY_COMPARE(rig.account.repliesDelivered, 1);
    }

    // The screen keeps its light colours under a dark window or application palette.
    void alwaysLight()
    {
        Rig rig;
        // Only the view's palette is set to dark; the content and its children must keep their own
        // light colours.
        rig.view->setPalette(ui::standardPalette(ui::Appearance::dark));
        rig.settle();
        const QWidget *content = rig.find("signInContent");
        QCOMPARE(content->palette().color(QPalette::Window), QColor(Qt::white));
        // The expected text colour is the screen's own dark navy, not the dark palette's text
        // colour.
        QCOMPARE(content->palette().color(QPalette::WindowText), QColor(24, 33, 57));
        QCOMPARE(rig.find("retryDeviceClaim")->palette().color(QPalette::Window), QColor(Qt::white));
        QCOMPARE(ui::appearanceOf(rig.find("signInColumn")), ui::Appearance::light);
    }

    // The column grows and shrinks with the form's rows: the form always gets its whole height.
    void formKeepsItsHeight_data()
    {
        QTest::addColumn<Mode>("mode");
        QTest::addColumn<bool>("codeStage");
        QTest::newRow("password") << Mode::password << false;
        QTest::newRow("reset") << Mode::reset << false;
        QTest::newRow("reset code stage") << Mode::reset << true;
        QTest::newRow("code stage") << Mode::code << true;
    }
    void formKeepsItsHeight()
    {
        QFETCH(Mode, mode);
        QFETCH(bool, codeStage);
        Rig rig;
        // The fit is checked at three points: before any change, in the chosen state, and after
        // returning to code mode.
        rig.settleLayouts();
        QVERIFY(formFits(rig));
        rig.model().setInput(QStringLiteral("a@b.cn"));
        rig.model().select(mode);
        if (codeStage)
            rig.model().showCode(rig.model().challenge());
        rig.settleLayouts();
        QVERIFY(formFits(rig));
        rig.model().select(Mode::code);
        rig.settleLayouts();
        QVERIFY(formFits(rig));
    }

    void screenshots()
    {
        const QString directory = ui::screenshotDirectory();
        const auto emblem = MacWelcomeArtwork::loadEmblem(Bundle(test::bundlePath()));
        QVERIFY(emblem.has_value());
        // Returns −1 when the form does not fit, which fails the comparison with 4; otherwise the
        // number of files saved for that state.
        const auto save = [&directory, &emblem](Rig &rig, const char *name) {
            // The emblem from the bundle is set on each rig's artwork before the capture.
            rig.view->findChild<MacWelcomeArtwork *>()->setEmblem(emblem);
            rig.settleLayouts();
            if (!formFits(rig))
                return qsizetype(-1);
            // Always light: the dark pass shows that the system's appearance does not reach it.
            return ui::saveScreenshots(rig.view.get(), QString::fromLatin1(name), directory).size();
        };
        {
            Rig rig;
            QCOMPARE(save(rig, "signin-screen-entry-code"), 4);
            rig.model().select(Mode::password);
            rig.model().setInput(QStringLiteral("someone@example.com"));
            QCOMPARE(save(rig, "signin-screen-entry-password"), 4);
            rig.model().select(Mode::reset);
            QCOMPARE(save(rig, "signin-screen-entry-reset"), 4);
        }
        {
            Rig rig;
            rig.model().setInput(QStringLiteral("someone@example.com"));
            rig.model().submit();
            QTRY_VERIFY(rig.model().isCodeStage());
            // A partial four-digit code, so the capture shows a half-filled code field.
            rig.model().editCode(QStringLiteral("1234"));
            QCOMPARE(save(rig, "signin-screen-code-stage"), 4);
        }
        {
            Rig rig;
            rig.account.setClaimPending(true);
            rig.account.setError(QStringLiteral("Veltrano 未确认这台 Mac 的设备绑定。"));
            rig.view->setHostNotice(QStringLiteral("连接服务已暂停。"));
            // An empty action is enough to make the cancel-switch button appear in the capture.
            rig.view->setCancelSwitch([] {});
            QCOMPARE(save(rig, "signin-screen-notices"), 4);
        }
        {
            Rig rig;
            // One capture shows both the unread dot on the "…" button and the logout notice, in
            // password mode.
            rig.view->setHasUnreadUpdate(true);
            rig.account.setLogoutNeeded(true);
            rig.model().select(Mode::password);
            QCOMPARE(save(rig, "signin-screen-logout-and-dot"), 4);
        }
    }
};

QTEST_MAIN(SignInScreenTest)
#include "tst_signin_screen.moc"
