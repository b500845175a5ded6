#pragma once

#include "app/account-pages/core/SignInModel.h"

#include <QList>
#include <QSizeF>
#include <QString>

#include <optional>

namespace veltrano::signin {

// The nominal space above the content column, by stage and mode.
qreal topInset(SignInModel::Mode mode, bool codeStage);

// Where the screen puts the artwork panel and the content column for one screen size.
struct ScreenLayout {
    static constexpr qreal kArtworkShare = 280.0 / 750.0;
    static constexpr qreal kMaximumArtworkWidth = 360;
    static constexpr qreal kMaximumColumnWidth = 384;
    static constexpr qreal kColumnSideInset = 30;
    static constexpr qreal kReferenceHeight = 573;

    qreal artworkWidth = 0;
    qreal columnWidth = 0;
    qreal topInset = 0;    // the table's value, less on a screen lower than 573
    qreal bottomInset = 0; // 20 in the entry stage of code mode, else 34

    // `screen` is the whole screen; `scrollWidth` the width the scroll view gives its content.
    static ScreenLayout forSize(QSizeF screen, qreal scrollWidth, SignInModel::Mode mode, bool codeStage);
    // The artwork's width alone (it decides the scroll view's width).
    static qreal artworkWidthFor(qreal screenWidth);
};

// One of the two feedback rows under the form.
struct Notice {
    enum class Kind { error, information };
    Kind kind = Kind::information;
    QString text;
    bool operator==(const Notice &) const = default;
};

struct Notices {
    std::optional<Notice> account; // the controller's error, else its notice
    std::optional<Notice> host;    // the host message, else the host notice
    bool operator==(const Notices &) const = default;
};

// An error wins over a notice of the same source; the controller's error stays out of the row
// while the code field shows the rejection itself.
Notices notices(const std::optional<QString> &error, const std::optional<QString> &notice,
                bool showsInlineCodeRejection, const std::optional<QString> &hostMessage,
                const std::optional<QString> &hostNotice);

// The screen's own entries of the more-options menu; the caller's navigation follows them.
struct MenuItem {
    enum class Kind { haveCode, switchContact, divider };
    Kind kind = Kind::divider;
    QString title;
    bool enabled = true;
    bool operator==(const MenuItem &) const = default;
};

QList<MenuItem> moreOptionsItems(SignInModel::Mode mode, bool codeStage, MacContact contact,
                                 bool addressAccepted);

// The more-options button's texts.
QString moreOptionsName();
QString moreOptionsToolTip();
QString moreOptionsValue(bool hasUnreadUpdate);

QString logoutNoticeText();
QString retryClaimTitle();
QString cancelSwitchTitle();

} // namespace veltrano::signin
