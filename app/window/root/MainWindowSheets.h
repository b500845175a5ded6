#pragma once

#include "app/shell/types/AutomaticAgent.h"
#include "app/updates/views/UpdatePanelState.h"

#include <QDialog>

#include <functional>

class QPushButton;

namespace veltrano {

class MacUpdatePanel;
class UpdatePanelSource;

// The update panel as a sheet over the main window; its back button closes it.
class UpdateSheet final : public QDialog {
    Q_OBJECT
public:
    // `source` must outlive the sheet; `quit` is the application's quit path.
    UpdateSheet(UpdatePanelSource &source, UpdatePresentation presentation, std::function<void()> quit,
                QWidget *parent = nullptr);

    UpdatePresentation presentation() const { return m_presentation; }
    MacUpdatePanel *panel() const { return m_panel; }

private:
    UpdatePresentation m_presentation;
    MacUpdatePanel *m_panel;
};

// The install guides of an agent that the host service detects by itself: one link per guide.
class InstallLinksSheet final : public QDialog {
    Q_OBJECT
public:
    // `open` opens a URL in the default browser and answers whether it could; `opened` runs after
    // each success.
    InstallLinksSheet(AutomaticAgent agent, std::function<bool(const QUrl &)> open,
                      std::function<void()> opened, QWidget *parent = nullptr);

    AutomaticAgent agent() const { return m_agent; }
    QList<QPushButton *> linkButtons() const { return m_links; }
    QPushButton *doneButton() const { return m_done; }

private:
    AutomaticAgent m_agent;
    QList<QPushButton *> m_links;
    QPushButton *m_done;
};

} // namespace veltrano
