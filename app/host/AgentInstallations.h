#pragma once

namespace veltrano {

// What is installed of each built-in agent: its command-line tool and its desktop application,
// as the host controller's installation checks answer.
struct AgentInstallations {
    bool codexTool = false;
    bool claudeTool = false;
    bool deepseekTool = false;
    bool codexDesktop = false;
    bool claudeDesktop = false;
    bool deepSeekDesktop = false;

    bool operator==(const AgentInstallations &) const = default;
};

} // namespace veltrano
