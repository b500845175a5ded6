#include "app/window/views/QtWindowEnvironment.h"

#include <QGuiApplication>
#include <QWindow>

namespace veltrano {

QtWindowEnvironment::QtWindowEnvironment(QObject *parent)
    : WindowEnvironment(parent), m_active(QGuiApplication::applicationState() == Qt::ApplicationActive)
{
    connect(qApp, &QGuiApplication::focusWindowChanged, this, &QtWindowEnvironment::focusWindowChanged);
    connect(qApp, &QGuiApplication::applicationStateChanged, this,
            &QtWindowEnvironment::applicationStateChanged);
}

bool QtWindowEnvironment::isApplicationActive() const
{
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

bool QtWindowEnvironment::isMainWindowKey() const
{
    if (!m_root)
        return false;
    const QWidget *window = m_root->window();
    const QWindow *handle = window->windowHandle();
    return handle && QGuiApplication::focusWindow() == handle && window->isVisible() &&
           !window->isMinimized();
}

void QtWindowEnvironment::focusWindowChanged(QWindow *window)
{
    Q_EMIT stateChanged();
    // Any window of the application, not only the main window.
    if (window)
        Q_EMIT windowBecameKey();
}

void QtWindowEnvironment::applicationStateChanged(Qt::ApplicationState state)
{
    const bool active = state == Qt::ApplicationActive;
    if (active == m_active)
        return;
    m_active = active;
    Q_EMIT stateChanged();
    if (active)
        Q_EMIT applicationBecameActive();
}

} // namespace veltrano
