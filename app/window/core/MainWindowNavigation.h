#pragma once

#include "app/window/types/WindowPage.h"

#include <QObject>

namespace veltrano {

// Which page the main window shows, and a one-shot request to open the DeepSeek desktop guidance.
// Code outside the window (the delegate, the launcher's preferred action, agent setup actions) sets
// the page first and opens the window second; the window's views observe the signals.
class MainWindowNavigation : public QObject {
    Q_OBJECT
public:
    // The one instance, created on first use and kept until the process ends.
    static MainWindowNavigation &shared();

    WindowPage page() const { return m_page; }
    void setPage(WindowPage page);

    bool deepSeekGuidanceRequested() const { return m_deepSeekGuidanceRequested; }
    void setDeepSeekGuidanceRequested(bool requested);

    // Tests build their own instance; the application uses shared().
    MainWindowNavigation() = default;

Q_SIGNALS:
    // Emitted only on a real change.
    void pageChanged();
    void deepSeekGuidanceRequestedChanged();

private:
    WindowPage m_page = WindowPage::connection;
    bool m_deepSeekGuidanceRequested = false;
};

} // namespace veltrano
