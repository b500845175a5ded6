/*
 * Declares the ProjectsPageSource over a HostController reference; the controller must outlive it.
 */
#pragma once

#include "app/window/core/ProjectsPageSource.h"

namespace veltrano {

class HostController;

// The real host controller behind the projects page.
class LiveProjectsPageSource final : public ProjectsPageSource {
    Q_OBJECT
public:
    explicit LiveProjectsPageSource(HostController &controller, QObject *parent = nullptr);

    QCoro::Task<QList<MacProject>> projects(ProjectCommand command, std::stop_token token) override;
    bool includeCodexHistory() const override;
    bool isStopping() const override;
    // Empty on success; otherwise holds the message to show.
    std::optional<QString> setCodexHistory(bool include) override;

private:
    HostController &m_controller;
};

} // namespace veltrano
