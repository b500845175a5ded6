#pragma once

#include "app/window/core/StartupTargetPicker.h"

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QToolButton;

namespace veltrano {

class SettingsDraft;
class SettingsPageSource;

namespace ui {
class RenderScheduler;
class SymbolButton;
} // namespace ui

// The help popover of the command-path section, shown under its button while the draft says so.
// It is a panel laid over the window, not a window of its own, so that a screen reader finds it in
// the window as a dialog named by its title. Like a popup it keeps the keyboard while open: it
// takes the focus, Tab stays inside, and closing it hands the focus back to its button. Closing it
// any way (its button, a click elsewhere, Escape) clears the draft's state.
class AgentPathsHelp : public QFrame {
    Q_OBJECT
public:
    explicit AgentPathsHelp(SettingsDraft &draft, QWidget *parent = nullptr);

    // Shows it under `anchor`, over `anchor`'s window, following the anchor as the page scrolls.
    void open(QWidget *anchor);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void hideEvent(QHideEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void place();
    // Watches the clicks of the application and the anchor's place while open.
    void watch(bool watching);

    SettingsDraft &m_draft;
    QToolButton *m_close;
    QPointer<QWidget> m_anchor;
    QList<QPointer<QWidget>> m_watched;
};

// The settings page: the "启动" section (open at login, the start-up target, the Dock launcher) and
// the "Agent 命令路径" section whose two fields edit the window's draft and are saved with
// "保存设置". A render never rewrites a field whose text already is the draft's.
class SettingsPage : public QWidget {
    Q_OBJECT
public:
    // `source` and `draft` must outlive the page.
    SettingsPage(SettingsPageSource &source, SettingsDraft &draft, QWidget *parent = nullptr);
    ~SettingsPage() override;

    void render();

    QLineEdit *codexField() const { return m_codex; }
    QLineEdit *claudeField() const { return m_claude; }
    QPushButton *saveButton() const { return m_save; }
    QComboBox *startupPicker() const { return m_picker; }
    QCheckBox *loginSwitch() const { return m_login; }
    // Null after the window it was laid over went, until the page shows it again.
    AgentPathsHelp *helpPopover() const { return m_help; }

protected:
    void hideEvent(QHideEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QWidget *startupSection();
    QWidget *pathsSection();
    AgentPathsHelp &helpPanel();
    void pickStartupTarget(int index);
    void renderPicker();

    SettingsPageSource &m_source;
    SettingsDraft &m_draft;
    ui::RenderScheduler *m_scheduler;
    QCheckBox *m_login = nullptr;
    QPushButton *m_approval = nullptr;
    QLabel *m_loginError = nullptr;
    QComboBox *m_picker = nullptr;
    StartupTargetPicker m_pickerModel;
    bool m_pickerFilled = false;
    ui::SymbolButton *m_helpButton = nullptr;
    ui::SymbolButton *m_expand = nullptr;
    QWidget *m_pathsPanel = nullptr;
    QLineEdit *m_codex = nullptr;
    QLineEdit *m_claude = nullptr;
    QPushButton *m_save = nullptr;
    // Lives over the window once opened, so it is the page's to delete; a window destroyed
    // before the page deletes it first.
    QPointer<AgentPathsHelp> m_help;
};

} // namespace veltrano
