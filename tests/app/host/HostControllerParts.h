#pragma once

#include "app/host/HostController.h"

namespace veltrano::test {

// The parts of a controller, for tests that check a part's effect through the whole controller.
struct HostControllerParts {
    static const ServiceSupervisor &supervisor(const HostController &controller)
    {
        return controller.m_supervisor;
    }
    static const DeepSeekPreparationRunner &deepSeekPreparationRunner(const HostController &controller)
    {
        return controller.m_deepSeek.preparationRunner();
    }
    static const ClaudeSupport &claude(const HostController &controller) { return controller.m_claude; }
    static const CodexHandoff &codex(const HostController &controller) { return controller.m_codex; }
};

} // namespace veltrano::test
