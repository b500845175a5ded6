/*
 * Derives every string and flag the update panel shows from a presentation and a controller
 * snapshot, so the widget only copies fields. UpdatePanelState::of first sets what depends on the
 * presentation: the titles, the required notice and the check button. It then picks exactly one
 * content block from the state's kind. Sizes go through fileByteCount and percentages through
 * downloadProgressLabel.
 */
#include "app/updates/views/UpdatePanelState.h"

#include <QLocale>

#include <cmath>

namespace veltrano {

namespace {

using Kind = MacUpdateController::State::Kind;

QString title(UpdatePresentation presentation)
{
    switch (presentation) {
    case UpdatePresentation::ordinary: return QStringLiteral("发现新版本");
    case UpdatePresentation::manual: return QStringLiteral("检查更新");
    case UpdatePresentation::required: return QStringLiteral("需要更新 Veltrano");
    }
    // Reached only for a value outside the three enumerators, which gets an empty title.
    return {};
}

std::optional<QString> backTitle(UpdatePresentation presentation)
{
    switch (presentation) {
    case UpdatePresentation::ordinary: return QStringLiteral("关闭");
    case UpdatePresentation::manual: return QStringLiteral("返回");
    case UpdatePresentation::required: return std::nullopt;
    }
    return std::nullopt;
}

// The ordinary prompt's button is a plain 更新. The manual and required presentations name the
// package size, so 52 400 000 bytes gives 下载安装包（52.4 MB）.
QString downloadTitle(UpdatePresentation presentation, const MacRelease &release)
{
    if (presentation == UpdatePresentation::ordinary)
        return QStringLiteral("更新");
    return QStringLiteral("下载安装包（") + fileByteCount(release.size) + QStringLiteral("）");
}

// Up to `decimals` fraction digits, trailing zeros dropped.
QString decimal(double value, int decimals)
{
    // Fixed notation with exactly `decimals` digits, so 1.5 at two digits prints as 1.50 before
    // trimming. At zero digits there is no point, so nothing is trimmed.
    QString text = QString::number(value, 'f', decimals);
    // Trimming happens only after a point; without this check a whole number such as 100 would
    // lose its zeros and read 1.
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0')))
            text.chop(1);
        if (text.endsWith(QLatin1Char('.')))
            text.chop(1);
    }
    return text;
}

} // namespace

QString fileByteCount(qint64 bytes)
{
    // Counts below 1000 are written exactly, in 字节, with no unit scaling.
    if (bytes < 1000)
        return QStringLiteral("%1 字节").arg(bytes);
    struct Unit {
        double scale;
        const char *name;
        int decimals;
    };
    static constexpr Unit units[] = {{1e3, "KB", 0}, {1e6, "MB", 1}, {1e9, "GB", 2}, {1e12, "TB", 2}};
    // Picks the largest unit whose scale the count reaches: 52 400 000 bytes passes KB and MB,
    // stops there and gives 52.4.
    const Unit *unit = &units[0];
    for (const Unit &candidate : units) {
        if (double(bytes) >= candidate.scale)
            unit = &candidate;
    }
    // A value that rounds up to the next unit is written in it (999 999 bytes is "1 MB").
    double value = double(bytes) / unit->scale;
    // Rounds as decimal() will print. 999 999 bytes is 999.999 KB, which rounds at zero digits to
    // 1000, so it moves to MB as 0.999999 and prints as 1. TB is never left, so very large counts
    // stay in TB even past 1000.
    if (std::round(value * std::pow(10, unit->decimals)) / std::pow(10, unit->decimals) >= 1000 &&
        unit != &units[std::size(units) - 1]) {
        ++unit;
        value = double(bytes) / unit->scale;
    }
    return decimal(value, unit->decimals) + QLatin1Char(' ') + QLatin1String(unit->name);
}

QString downloadProgressLabel(double fraction)
{
    // Out-of-range fractions are clamped first, so a negative fraction reads 0 and anything above
    // 1 reads 100.
    const double bounded = std::clamp(fraction, 0.0, 1.0);
    // Truncated, not rounded: 0.999 is still 99 %. The tiny allowance keeps 0.29 (0.28999…) at 29.
    const int percent = int(std::floor(bounded * 100 + 1e-9));
    return QStringLiteral("正在下载 %1%").arg(percent);
}

UpdatePanelState UpdatePanelState::of(UpdatePresentation presentation,
                                      const UpdatePanelSource::Snapshot &snapshot)
{
    UpdatePanelState view;
    view.title = veltrano::title(presentation);
    view.backTitle = veltrano::backTitle(presentation);
    view.showsRequiredNotice = presentation == UpdatePresentation::required;
    view.versionLine = QStringLiteral("当前版本 ") + snapshot.version;
    // releaseLine stays unset when the snapshot has no available release.
    if (snapshot.available)
        view.releaseLine = QStringLiteral("可更新至 ") + snapshot.available->versionName;
    view.checkTitle =
        presentation == UpdatePresentation::required ? QStringLiteral("重试") : QStringLiteral("重新检查");
    view.checkIsManual = presentation == UpdatePresentation::manual;

    const MacUpdateController::State &state = snapshot.state;
    switch (state.kind()) {
    case Kind::idle: view.content = Content::check; break;
    case Kind::checking: view.content = Content::checking; break;
    case Kind::current: view.content = Content::current; break;
    case Kind::available:
        view.content = Content::download;
        // downloadRelease is copied even when the state carries no release; the button title is
        // set only when one is present.
        view.downloadRelease = state.release();
        if (state.release())
            view.downloadTitle = veltrano::downloadTitle(presentation, *state.release());
        break;
    case Kind::downloading:
        view.content = Content::downloading;
        // The bar gets the fraction clamped to 0…1, and downloadProgressLabel clamps again on its
        // own.
        view.progress = std::clamp(state.fraction(), 0.0, 1.0);
        view.progressLabel = downloadProgressLabel(state.fraction());
        break;
    case Kind::downloaded:
        view.content = Content::downloaded;
        view.package = state.location();
        break;
    case Kind::failed:
        view.content = Content::failed;
        view.failure = state.message();
        break;
    }
    // The snapshot's error is kept only while a release is known. Without a release it is dropped
    // here, and a failed state shows its message through `failure` instead.
    if (snapshot.error && snapshot.available)
        view.error = snapshot.error;
    return view;
}

} // namespace veltrano
