#pragma once

#include <QObject>

#include <functional>

namespace veltrano::ui {

// Coalesces every change notification of one event-loop turn into one render. A view connects its
// controllers' changed() signals with watch() and updates its widgets in place from render(), so a
// status poll never rebuilds what did not change.
class RenderScheduler : public QObject {
    Q_OBJECT
public:
    // `render` runs on the event loop after the first request of a turn; the scheduler belongs to
    // `owner` and ends with it.
    RenderScheduler(QObject *owner, std::function<void()> render);

    // Asks for one render on the next turn of the event loop.
    void request();
    // Renders now, dropping a pending request (first display, tests).
    void renderNow();
    bool isPending() const { return m_pending; }

    // Requests a render on every emission of `signal` by `sender`.
    template <typename Sender, typename Signal> void watch(const Sender *sender, Signal signal)
    {
        connect(sender, signal, this, &RenderScheduler::request);
    }

private:
    void run();

    std::function<void()> m_render;
    bool m_pending = false;
};

} // namespace veltrano::ui
