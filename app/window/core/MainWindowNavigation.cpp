/*
 * Holds the window's page and the guidance request, emitting each change signal only when its
 * setter actually changes the stored value.
 */
#include "app/window/core/MainWindowNavigation.h"

namespace veltrano {

void MainWindowNavigation::setPage(WindowPage page)
{
    if (page == m_page)
        return;
    m_page = page;
    Q_EMIT pageChanged();
}

void MainWindowNavigation::setDeepSeekGuidanceRequested(bool requested)
{
    if (requested == m_deepSeekGuidanceRequested)
        return;
    m_deepSeekGuidanceRequested = requested;
    Q_EMIT deepSeekGuidanceRequestedChanged();
}

} // namespace veltrano
