#pragma once

#include "app/window/core/DeepSeekRules.h"
#include "platform/ChangeBatch.h"

#include <QDialog>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace veltrano {

class AgentsPageSource;
class DeepSeekSource;

namespace ui {
class FileChooser;
class IconTile;
class RenderScheduler;
} // namespace ui

// What the DeepSeek row keeps for its sheet and what the sheet changes through it: the page, the
// copied path, the guided directory. Survives the sheet; one per row.
class DeepSeekSheetState : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    DeepSeekConnectionPage page = DeepSeekConnectionPage::more;
    bool pathCopied = false;
    bool replacingPlugin = false;
    std::optional<QString> guidanceHome;

    void setPage(DeepSeekConnectionPage next) { m_changes.publish(page, next); }
    void setPathCopied(bool copied) { m_changes.publish(pathCopied, copied); }
    // The desktop plug-in guidance of `home`: its page, the path not yet copied.
    void beginGuidance(const QString &home, bool replacing)
    {
        const auto scope = m_changes.scope();
        m_changes.publish(guidanceHome, std::optional<QString>(home));
        m_changes.publish(replacingPlugin, replacing);
        m_changes.publish(pathCopied, false);
        m_changes.publish(page, DeepSeekConnectionPage::desktop);
    }

Q_SIGNALS:
    void changed();

private:
    ChangeBatch m_changes{[this] { Q_EMIT changed(); }};
};

// The sheet through which the user connects DeepSeek beyond what the host prepares by itself:
// the desktop plug-in steps, the overview, the editor, the user's own programs and the settings.
class DeepSeekConnectionSheet : public QDialog {
    Q_OBJECT
public:
    DeepSeekConnectionSheet(AgentsPageSource &launcher, DeepSeekSource &controller, DeepSeekSheetState &state,
                            ui::FileChooser &chooser, std::function<void()> dismiss,
                            QWidget *parent = nullptr);

    // The directory the editor, program and settings pages act on.
    QString selectedHome() const;
    DeepSeekProfile runtime() const { return m_sdk; }
    bool mobileApprovals() const { return m_mobileApprovals; }
    QPushButton *primaryButton() const { return m_primary; }
    QPushButton *secondaryButton() const { return m_secondary; }

    void render();

private:
    void buildPage();
    void showPage(DeepSeekConnectionPage page);
    void back();
    void primaryAction();
    void chooseHome();
    void chooseBinary();
    // The page's parts, each updated in place by `m_renderPage`.
    QWidget *desktopPage();
    QWidget *morePage();
    QWidget *editorPage();
    QWidget *sdkPage();
    QWidget *advancedPage();
    QWidget *feedback(bool showNotice);
    QWidget *homePicker();
    QWidget *option(const QString &title, const QString &detail, const QString &symbol,
                    DeepSeekConnectionPage page);

    AgentsPageSource &m_launcher;
    DeepSeekSource &m_controller;
    DeepSeekSheetState &m_state;
    ui::FileChooser &m_chooser;
    std::function<void()> m_dismiss;
    std::optional<QString> m_home;
    DeepSeekProfile m_sdk = DeepSeekProfile::sdk;
    bool m_mobileApprovals = false;

    ui::RenderScheduler *m_scheduler;
    ui::IconTile *m_tile;
    QLabel *m_title;
    QLabel *m_detail;
    QScrollArea *m_scroll;
    QPushButton *m_secondary;
    QPushButton *m_primary;
    std::optional<DeepSeekConnectionPage> m_builtPage;
    // Set when a page has replaced another: whether the keyboard held the focus it had.
    std::optional<bool> m_newPageFocus;
    QList<std::function<void()>> m_renderers;
};

} // namespace veltrano
