#pragma once

#include "app/window/types/WindowPage.h"

#include <QObject>

namespace veltrano {

// Which page the main window shows, and a one-shot request to open the DeepSeek desktop guidance.
// Code outside the window (the delegate, the launcher's preferred action, agent setup actions) sets
// the page first and opens the window second; the window's views observe the signals. The
// application owns the one it hands to the window; tests build their own.
class MainWindowNavigation : public QObject {
    Q_OBJECT
public:
    MainWindowNavigation() = default;

    WindowPage page() const { return m_page; }
    void setPage(WindowPage page);

    bool deepSeekGuidanceRequested() const { return m_deepSeekGuidanceRequested; }
    void setDeepSeekGuidanceRequested(bool requested);

Q_SIGNALS:
    // Emitted only on a real change.
    void pageChanged();
    void deepSeekGuidanceRequestedChanged();

private:
    WindowPage m_page = WindowPage::connection;
    bool m_deepSeekGuidanceRequested = false;
};

} // namespace veltrano
