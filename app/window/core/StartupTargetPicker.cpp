#include "app/window/core/StartupTargetPicker.h"

namespace veltrano {

StartupTargetPicker StartupTargetPicker::make(const QList<AgentLaunchTarget> &targets,
                                              const std::optional<QString> &saved)
{
    StartupTargetPicker picker;
    picker.choices.append({std::nullopt, QStringLiteral("不打开")});
    bool offered = false;
    for (const AgentLaunchTarget &target : targets)
        offered = offered || (saved && target.id == *saved);
    if (saved && !offered)
        picker.choices.append({saved, QStringLiteral("目标暂不可用")});
    for (const AgentLaunchTarget &target : targets)
        picker.choices.append({target.id, target.label});
    picker.selected = 0;
    if (saved) {
        for (qsizetype index = 1; index < picker.choices.size(); ++index) {
            if (picker.choices[index].id == saved) {
                picker.selected = index;
                break;
            }
        }
    }
    return picker;
}

std::optional<std::optional<QString>> StartupTargetPicker::pick(qsizetype index,
                                                                const std::optional<QString> &saved) const
{
    if (index < 0 || index >= choices.size() || choices[index].id == saved)
        return std::nullopt;
    return choices[index].id;
}

} // namespace veltrano
