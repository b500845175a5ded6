#pragma once

#include "app/shell/core/AgentChooser.h"

#include <QPointer>
#include <QWidget>

namespace veltrano {

// The chooser as a window-modal dialog opened without blocking: a pop-up of the agents' names
// with "打开" and "取消". A stop closes it as cancelled.
class AgentChooserDialog final : public AgentChooser {
public:
    explicit AgentChooserDialog(QWidget *parent = nullptr) : m_parent(parent) {}

    QCoro::Task<std::optional<QString>> choose(QList<Choice> choices, std::stop_token token) override;

private:
    QPointer<QWidget> m_parent;
};

} // namespace veltrano
