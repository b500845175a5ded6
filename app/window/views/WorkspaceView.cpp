#include "app/window/views/WorkspaceView.h"

#include "app/window/core/MainWindowNavigation.h"
#include "app/window/core/WorkspaceSource.h"
#include "app/window/views/AboutPage.h"
#include "app/window/views/Sidebar.h"
#include "ui/Accessibility.h"
#include "ui/BrandIcon.h"
#include "ui/Colors.h"
#include "ui/Controls.h"
#include "ui/RenderScheduler.h"
#include "ui/TextStyle.h"
#include "ui/Tint.h"
#include "ui/WidgetUpdates.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

namespace veltrano {

namespace {

// The line between the sidebar and the page column: the separator colour at 80 %, 0.7 wide.
class SeparatorLine : public QWidget {
public:
    explicit SeparatorLine(QWidget *parent = nullptr) : QWidget(parent)
    {
        setObjectName(QStringLiteral("workspaceSeparator"));
        setFixedWidth(1);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor color = ui::withOpacity(ui::systemColor(ui::SystemColor::separator, this), 0.8);
        painter.fillRect(QRectF(0, 0, 0.7, height()), color);
    }
};

ui::SystemColor colorOf(Banner::Tone tone)
{
    return tone == Banner::Tone::error ? ui::SystemColor::red : ui::SystemColor::secondaryLabel;
}

} // namespace

WorkspaceView::WorkspaceView(WorkspaceSource &source, MainWindowNavigation &navigation, PageFactory pages,
                             std::function<void()> checkUpdates, QWidget *parent)
    : WorkspaceView(source, navigation, std::move(pages), std::move(checkUpdates), ui::BrandIcon::artwork(),
                    parent)
{
}

WorkspaceView::WorkspaceView(WorkspaceSource &source, MainWindowNavigation &navigation, PageFactory pages,
                             std::function<void()> checkUpdates, const std::optional<QImage> &artwork,
                             QWidget *parent)
    : QWidget(parent), m_source(source), m_navigation(navigation), m_pages(std::move(pages)),
      m_sidebar(new Sidebar(artwork, [this](WindowPage page) { m_navigation.setPage(page); })),
      m_about(new AboutPage(artwork, std::move(checkUpdates))),
      m_scheduler(new ui::RenderScheduler(this, [this] { render(); }))
{
    setObjectName(QStringLiteral("workspace"));
    // The text background of the page column.
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_sidebar);
    layout->addWidget(new SeparatorLine);
    layout->addWidget(makeColumn(), 1);

    m_scheduler->watch(&source, &WorkspaceSource::changed);
    m_scheduler->watch(&navigation, &MainWindowNavigation::pageChanged);
    m_scheduler->renderNow();
}

WorkspaceView::~WorkspaceView() = default;

QWidget *WorkspaceView::makeColumn()
{
    m_column = new QScrollArea;
    m_column->setObjectName(QStringLiteral("pageColumn"));
    m_column->setFrameShape(QFrame::NoFrame);
    m_column->setWidgetResizable(true);
    m_column->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_column->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_column->viewport()->setBackgroundRole(QPalette::Base);
    m_column->viewport()->setAutoFillBackground(true);
    // Shows no focus of its own, so no Tab stop: Tab goes from the sidebar straight to the page's
    // controls, and the column still scrolls to the control that Tab reaches. A click still takes
    // the focus.
    m_column->setFocusPolicy(Qt::ClickFocus);

    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("pageColumnContent"));
    content->setAutoFillBackground(false);
    auto *stack = new QVBoxLayout(content);
    stack->setContentsMargins(28, 20, 28, 26);
    stack->setSpacing(19);

    m_header = new QWidget;
    m_header->setObjectName(QStringLiteral("pageHeader"));
    auto *header = new QVBoxLayout(m_header);
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(5);
    m_title = ui::plainLabel();
    m_title->setObjectName(QStringLiteral("pageTitle"));
    m_title->setFont(ui::systemFont(28, QFont::Bold));
    header->addWidget(m_title);
    m_deviceName = ui::plainLabel();
    m_deviceName->setObjectName(QStringLiteral("deviceName"));
    m_deviceName->setFont(ui::font(ui::TextStyle::callout));
    ui::tintText(m_deviceName, ui::SystemColor::secondaryLabel);
    header->addWidget(m_deviceName);
    stack->addWidget(m_header);

    auto *pages = new QWidget;
    pages->setObjectName(QStringLiteral("pageHost"));
    m_pageHost = new QVBoxLayout(pages);
    m_pageHost->setContentsMargins(0, 0, 0, 0);
    m_pageHost->setSpacing(0);
    m_about->hide();
    m_pageHost->addWidget(m_about);
    m_cache.insert(WindowPage::about, m_about);
    stack->addWidget(pages);

    for (BannerView *view : {&m_accountBanner, &m_hostBanner}) {
        view->label = new ui::SymbolLabel(QStringLiteral("exclamationmark.circle"), ui::SystemColor::red,
                                          ui::font(ui::TextStyle::body));
        view->label->hide();
        stack->addWidget(view->label);
    }
    m_accountBanner.label->setObjectName(QStringLiteral("accountBanner"));
    m_hostBanner.label->setObjectName(QStringLiteral("hostBanner"));
    stack->addStretch(1);

    m_column->setWidget(content);
    return m_column;
}

QWidget *WorkspaceView::cachedPage(WindowPage page) const
{
    return m_cache.value(page);
}

QWidget *WorkspaceView::pageWidget(WindowPage page)
{
    const auto cached = m_cache.constFind(page);
    if (cached != m_cache.cend())
        return *cached;
    QWidget *widget = m_pages ? m_pages(page) : nullptr;
    m_cache.insert(page, widget);
    if (widget) {
        widget->hide();
        m_pageHost->addWidget(widget);
    }
    return widget;
}

void WorkspaceView::discardPage(WindowPage page)
{
    if (page == WindowPage::about)
        return;
    const auto cached = m_cache.find(page);
    if (cached == m_cache.end())
        return;
    QPointer<QWidget> widget = *cached;
    m_cache.erase(cached);
    if (widget) {
        if (m_shown == widget)
            m_shown.clear();
        widget->hide();
        m_pageHost->removeWidget(widget);
        // The page may be the sender of the change that discards it.
        widget->deleteLater();
    }
    m_scheduler->request();
}

void WorkspaceView::render()
{
    const WindowPage page = m_navigation.page();
    const bool unread = m_source.updateUnread();
    m_sidebar->render(page, unread);

    const std::optional<QString> header = pageHeader(page);
    ui::setVisibleIfChanged(m_header, header.has_value());
    if (header)
        ui::setTextIfChanged(m_title, *header);
    const bool agents = page == WindowPage::agents;
    if (agents)
        ui::setTextIfChanged(m_deviceName, m_source.deviceName());
    ui::setVisibleIfChanged(m_deviceName, agents);

    QWidget *shown = pageWidget(page);
    if (m_shown != shown) {
        if (m_shown)
            m_shown->hide();
        if (shown)
            shown->show();
        m_shown = shown;
        // Another page starts at its top; a render that keeps the page keeps the position.
        m_column->verticalScrollBar()->setValue(0);
    }
    m_about->render(m_source.version(), unread);

    BannerInputs inputs = m_source.banners();
    inputs.page = page;
    renderBanner(m_accountBanner, accountBanner(inputs));
    renderBanner(m_hostBanner, hostBanner(inputs));
}

void WorkspaceView::renderBanner(BannerView &view, const std::optional<Banner> &banner)
{
    if (view.shown == banner)
        return;
    view.shown = banner;
    if (banner) {
        // An error is an alert a screen reader announces; a notice is read where it stands.
        ui::markAlert(view.label, banner->tone == Banner::Tone::error);
        view.label->setSymbol(banner->symbol);
        view.label->setColor(colorOf(banner->tone));
        view.label->setText(banner->text);
    }
    ui::setVisibleIfChanged(view.label, banner.has_value());
}

} // namespace veltrano
