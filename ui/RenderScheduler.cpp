#include "ui/RenderScheduler.h"

#include <QMetaObject>

namespace veltrano::ui {

RenderScheduler::RenderScheduler(QObject *owner, std::function<void()> render)
    : QObject(owner), m_render(std::move(render))
{
}

void RenderScheduler::request()
{
    if (m_pending)
        return;
    m_pending = true;
    // Queued on this object: a render never outlives the view that owns the scheduler.
    QMetaObject::invokeMethod(this, &RenderScheduler::run, Qt::QueuedConnection);
}

void RenderScheduler::renderNow()
{
    m_pending = false;
    m_render();
}

void RenderScheduler::run()
{
    if (!m_pending)
        return;
    m_pending = false;
    m_render();
}

} // namespace veltrano::ui
