#pragma once

#include "app/window/core/WindowRules.h"
#include "app/window/types/WindowPage.h"

#include <QImage>
#include <QMap>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace veltrano {

class AboutPage;
class MainWindowNavigation;
class Sidebar;
class WorkspaceSource;

namespace ui {
class RenderScheduler;
class SymbolLabel;
} // namespace ui

// The main window's workspace: the sidebar, a thin separator and the scrolling page column with the
// page's header, the page and up to two banners. Pages are built by the factory on first display and
// kept (hidden while another page shows) until discarded, so switching back keeps their state. A
// render touches only what changed.
class WorkspaceView : public QWidget {
    Q_OBJECT
public:
    // Builds the widget of one page; nullptr = nothing (the account page without an account). The
    // workspace builds the about page itself and never asks for it.
    using PageFactory = std::function<QWidget *(WindowPage)>;

    // `source` and `navigation` must outlive the workspace. The brand is the bundle's artwork.
    WorkspaceView(WorkspaceSource &source, MainWindowNavigation &navigation, PageFactory pages,
                  std::function<void()> checkUpdates, QWidget *parent = nullptr);
    // The same with the brand artwork given; none draws no brand mark.
    WorkspaceView(WorkspaceSource &source, MainWindowNavigation &navigation, PageFactory pages,
                  std::function<void()> checkUpdates, const std::optional<QImage> &artwork,
                  QWidget *parent = nullptr);
    ~WorkspaceView() override;

    // Drops the cached widget of a page so the next render asks the factory again (the root calls it
    // when the signed-in account changes, for the account page). The about page is never dropped.
    void discardPage(WindowPage page);
    void render();

    Sidebar *sidebar() const { return m_sidebar; }
    AboutPage *aboutPage() const { return m_about; }
    QScrollArea *column() const { return m_column; }
    QLabel *headerTitle() const { return m_title; }
    QLabel *deviceNameLabel() const { return m_deviceName; }
    ui::SymbolLabel *accountBannerLabel() const { return m_accountBanner.label; }
    ui::SymbolLabel *hostBannerLabel() const { return m_hostBanner.label; }
    // The page's cached widget; nullptr when none is cached or the factory built nothing.
    QWidget *cachedPage(WindowPage page) const;

private:
    struct BannerView {
        ui::SymbolLabel *label = nullptr;
        std::optional<Banner> shown;
    };

    QWidget *makeColumn();
    QWidget *pageWidget(WindowPage page);
    static void renderBanner(BannerView &view, const std::optional<Banner> &banner);

    WorkspaceSource &m_source;
    MainWindowNavigation &m_navigation;
    PageFactory m_pages;
    Sidebar *m_sidebar;
    AboutPage *m_about;
    QScrollArea *m_column = nullptr;
    QWidget *m_header = nullptr;
    QLabel *m_title = nullptr;
    QLabel *m_deviceName = nullptr;
    QVBoxLayout *m_pageHost = nullptr;
    BannerView m_accountBanner;
    BannerView m_hostBanner;
    // Built pages by page; a null entry is a page the factory built nothing for.
    QMap<WindowPage, QPointer<QWidget>> m_cache;
    QPointer<QWidget> m_shown;
    ui::RenderScheduler *m_scheduler;
};

} // namespace veltrano
