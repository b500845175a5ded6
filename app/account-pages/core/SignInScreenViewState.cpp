/*
 * Pure layout and presentation rules for the sign-in screen: a table of top insets by mode and
 * stage, the artwork and column sizes for one screen size, the pairing of account and host
 * feedback into two notice rows, and the more-options menu's entries and texts. Nothing here keeps
 * state. The screen calls these with the model's current mode, stage and contact, then rebuilds
 * its widgets from what they return.
 */
#include "app/account-pages/core/SignInScreenViewState.h"

#include <algorithm>

namespace veltrano::signin {

qreal topInset(SignInModel::Mode mode, bool codeStage)
{
    switch (mode) {
    case SignInModel::Mode::code: return codeStage ? 120 : 114;
    case SignInModel::Mode::password: return codeStage ? 120 : 134;
    case SignInModel::Mode::reset: return codeStage ? 90 : 156;
    }
    // Reached only with a value outside the enum, and it falls back to the entry stage of code
    // mode.
    return 114;
}

qreal ScreenLayout::artworkWidthFor(qreal screenWidth)
{
    // The artwork takes a fixed share of the screen width, capped at the maximum. For example, a
    // 750-wide screen gives 280, and a 1200-wide screen gives 448, which is held at 360.
    return std::clamp(screenWidth * kArtworkShare, 0.0, kMaximumArtworkWidth);
}

ScreenLayout ScreenLayout::forSize(QSizeF screen, qreal scrollWidth, SignInModel::Mode mode, bool codeStage)
{
    ScreenLayout layout;
    layout.artworkWidth = artworkWidthFor(screen.width());
    // The side insets come off both edges. A 500-wide scroll view gives 440, which is capped at
    // 384. A width under 60 gives 0 rather than a negative width.
    layout.columnWidth = std::clamp(scrollWidth - 2 * kColumnSideInset, 0.0, kMaximumColumnWidth);
    const qreal nominal = signin::topInset(mode, codeStage);
    // The inset shrinks in proportion on screens lower than the reference height and never grows
    // past the table value. For example, password mode's 134 on a 430-high screen gives about
    // 100.6.
    layout.topInset = std::max(0.0, std::min(nominal * screen.height() / kReferenceHeight, nominal));
    layout.bottomInset = mode == SignInModel::Mode::code && !codeStage ? 20 : 34;
    return layout;
}

Notices notices(const std::optional<QString> &error, const std::optional<QString> &notice,
                bool showsInlineCodeRejection, const std::optional<QString> &hostMessage,
                const std::optional<QString> &hostNotice)
{
    Notices result;
    // While the code field shows the rejection inline, the error is held back, so a notice from
    // the same source can take the row instead.
    if (error && !showsInlineCodeRejection)
        result.account = Notice{Notice::Kind::error, *error};
    else if (notice)
        result.account = Notice{Notice::Kind::information, *notice};
    if (hostMessage)
        result.host = Notice{Notice::Kind::error, *hostMessage};
    else if (hostNotice)
        result.host = Notice{Notice::Kind::information, *hostNotice};
    return result;
}

QList<MenuItem> moreOptionsItems(SignInModel::Mode mode, bool codeStage, MacContact contact,
                                 bool addressAccepted)
{
    QList<MenuItem> items;
    // The have-code entry is enabled only once the address is accepted. It never appears in the
    // code stage or in password mode.
    if (!codeStage && mode != SignInModel::Mode::password)
        items.append({MenuItem::Kind::haveCode, QStringLiteral("已有验证码"), addressAccepted});
    if (mode != SignInModel::Mode::code) {
        const QString title =
            contact == MacContact::email ? QStringLiteral("使用手机号登录") : QStringLiteral("使用邮箱登录");
        items.append({MenuItem::Kind::switchContact, title, true});
    }
    // In the code stage of code mode, neither entry above applies and the divider is skipped too,
    // so the list comes back empty.
    if (!(codeStage && mode == SignInModel::Mode::code))
        items.append({MenuItem::Kind::divider, {}, true});
    return items;
}

QString moreOptionsName()
{
    return QStringLiteral("更多选项");
}

QString moreOptionsToolTip()
{
    return QStringLiteral("其他登录方式、设置、Agent、项目与更新");
}

QString moreOptionsValue(bool hasUnreadUpdate)
{
    return hasUnreadUpdate ? QStringLiteral("有新版本") : QString();
}

QString logoutNoticeText()
{
    return QStringLiteral("请重新登录原账号，以确认设备解绑。");
}

QString retryClaimTitle()
{
    return QStringLiteral("重试绑定设备");
}

QString cancelSwitchTitle()
{
    return QStringLiteral("取消切换账号");
}

} // namespace veltrano::signin
