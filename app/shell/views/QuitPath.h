#pragma once

#include "app/shell/core/AppDelegate.h"

#include <QObject>

#include <functional>

namespace veltrano {

// The one way out of the application: the menu's "退出 Veltrano" (any QCoreApplication::quit()),
// Ctrl+Q, SIGTERM, SIGINT and the end of the desktop session all ask the delegate; the process
// ends at once or, when the delegate answers later, once the termination is allowed.
class QuitPath final : public QObject {
    Q_OBJECT

public:
    // `delegate` must outlive the path. `exit` ends the event loop (QCoreApplication::exit by default).
    explicit QuitPath(AppDelegate &delegate, std::function<void()> exit = {}, QObject *parent = nullptr);
    ~QuitPath() override;

    // Routes every QEvent::Quit that reaches the application here instead.
    void interceptApplicationQuit();

    // Asks to quit; a request while one waits changes nothing.
    void request();
    // The host controller's reply to a postponed termination.
    void terminationAllowed();
    bool isPending() const { return m_pending; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void finish();

    AppDelegate &m_delegate;
    std::function<void()> m_exit;
    bool m_pending = false;
    bool m_finished = false;
};

} // namespace veltrano
