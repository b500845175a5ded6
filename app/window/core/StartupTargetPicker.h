#pragma once

#include "app/shell/types/DesktopAgent.h"

#include <QList>
#include <QString>

#include <optional>

namespace veltrano {

// The choices of the "启动时打开" picker and the one it shows as selected.
struct StartupTargetPicker {
    struct Choice {
        // What choosing it selects: none opens nothing at start-up.
        std::optional<QString> id;
        QString title;

        bool operator==(const Choice &) const = default;
    };

    QList<Choice> choices;
    qsizetype selected = 0;

    bool operator==(const StartupTargetPicker &) const = default;

    // "不打开"; "目标暂不可用" standing for a saved id that no target has any longer; one choice per
    // target, titled with its label.
    static StartupTargetPicker make(const QList<AgentLaunchTarget> &targets,
                                    const std::optional<QString> &saved);

    // The id to save when the user picks `index`, or nothing when the pick changes nothing (the
    // current choice, or a choice out of range).
    std::optional<std::optional<QString>> pick(qsizetype index, const std::optional<QString> &saved) const;
};

} // namespace veltrano
