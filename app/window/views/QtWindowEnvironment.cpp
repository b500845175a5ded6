#include "app/window/views/QtWindowEnvironment.h"

#include <QEvent>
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

void QtWindowEnvironment::setRoot(QWidget *root)
{
    if (m_root)
        m_root->removeEventFilter(this);
    m_root = root;
    // The root hears its window being shown, hidden, minimised and restored.
    if (root)
        root->installEventFilter(this);
}

bool QtWindowEnvironment::isApplicationActive() const
{
    return QGuiApplication::applicationState() == Qt::ApplicationActive;
}

bool QtWindowEnvironment::isMainWindowShown() const
{
    if (!m_root)
        return false;
    const QWidget *window = m_root->window();
    return window->isVisible() && !window->isMinimized();
}

bool QtWindowEnvironment::isMainWindowKey() const
{
    if (!isMainWindowShown())
        return false;
    const QWindow *handle = m_root->window()->windowHandle();
    return handle && QGuiApplication::focusWindow() == handle;
}

bool QtWindowEnvironment::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowStateChange: Q_EMIT stateChanged(); break;
    default: break;
    }
    return WindowEnvironment::eventFilter(watched, event);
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
