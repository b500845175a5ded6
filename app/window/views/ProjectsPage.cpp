#include "app/window/views/ProjectsPage.h"

#include "app/window/core/ProjectsPageSource.h"
#include "app/window/core/WindowEnvironment.h"
#include "ui/ActivityIndicator.h"
#include "ui/ButtonStyles.h"
#include "ui/Colors.h"
#include "ui/Controls.h"
#include "ui/FileChooser.h"
#include "ui/FocusHandOver.h"
#include "ui/FocusRing.h"
#include "ui/IconTile.h"
#include "ui/Icons.h"
#include "ui/MiddleElidedLabel.h"
#include "ui/PanelBorder.h"
#include "ui/RenderScheduler.h"
#include "ui/RowList.h"
#include "ui/TextStyle.h"
#include "ui/Tint.h"
#include "ui/WidgetUpdates.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QHideEvent>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QWidgetAction>

#include <algorithm>

namespace veltrano {

namespace {

// One line of outside text, shortened in the middle to its width.
ui::MiddleElidedLabel *elidedLabel(const QFont &font)
{
    auto *label = new ui::MiddleElidedLabel(1);
    label->setFont(font);
    return label;
}

// The row's folder symbol: blue when the folder is usable, grey otherwise, on a faint blue tile.
class FolderTile : public QWidget {
public:
    explicit FolderTile(QWidget *parent = nullptr) : QWidget(parent)
    {
        setFixedSize(43, 43);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    void setAvailable(bool available)
    {
        if (available == m_available)
            return;
        m_available = available;
        update();
    }
    QColor symbolColor() const
    {
        return ui::systemColor(m_available ? ui::SystemColor::blue : ui::SystemColor::secondaryLabel, this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath ground;
        ground.addRoundedRect(QRectF(rect()), 9, 9);
        painter.fillPath(ground, ui::withOpacity(ui::systemColor(ui::SystemColor::blue, this), 0.10));
        const QColor color = symbolColor();
        const QPixmap symbol =
            ui::Icons::pixmap(QStringLiteral("folder"), kSymbolSize, color, devicePixelRatioF());
        const QPointF origin((width() - kSymbolSize) / 2.0, (height() - kSymbolSize) / 2.0);
        painter.drawPixmap(QRectF(origin, QSizeF(kSymbolSize, kSymbolSize)), symbol, QRectF(symbol.rect()));
    }

private:
    static constexpr int kSymbolSize = 18;
    bool m_available = true;
};

QLabel *textLabel(const QString &text, const QFont &font)
{
    QLabel *label = ui::plainLabel(text);
    label->setFont(font);
    return label;
}

} // namespace

ProjectRow::ProjectRow(const MacProject &project, std::function<void(const MacProject &)> remove,
                       QWidget *parent)
    : QWidget(parent), m_remove(std::move(remove)), m_tile(new FolderTile),
      m_name(elidedLabel(ui::systemFont(16, QFont::DemiBold))),
      m_path(elidedLabel(ui::font(ui::TextStyle::callout))),
      m_unavailable(textLabel(QStringLiteral("文件夹不可用"), ui::font(ui::TextStyle::caption))),
      m_menu(new ui::MenuButton(QStringLiteral("ellipsis"), QSize(22, 24)))
{
    setObjectName(QStringLiteral("projectRow:") + project.id);
    setMinimumHeight(77);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(15, 0, 15, 0);
    layout->setSpacing(14);
    layout->addWidget(m_tile, 0, Qt::AlignVCenter);

    auto *text = new QVBoxLayout;
    text->setSpacing(3);
    text->addStretch();
    text->addWidget(m_name);
    m_path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ui::tintText(m_path, ui::SystemColor::secondaryLabel);
    text->addWidget(m_path);
    ui::tintText(m_unavailable, ui::SystemColor::orange);
    text->addWidget(m_unavailable);
    text->addStretch();
    layout->addLayout(text, 1);
    layout->addSpacing(7);
    layout->addWidget(m_menu, 0, Qt::AlignVCenter);
    m_menu->setMenuBuilder([this](QMenu *menu) {
        QWidgetAction *remove = ui::addDestructiveAction(menu, QStringLiteral("从 Veltrano 移除…"));
        connect(remove, &QAction::triggered, this, [this] { m_remove(m_project); });
    });

    setProject(project);
}

void ProjectRow::setProject(const MacProject &project)
{
    if (m_initialised && project == m_project)
        return;
    m_initialised = true;
    m_project = project;
    m_name->setFullText(project.name);
    m_path->setFullText(project.path);
    ui::setToolTipIfChanged(m_path, project.path);
    static_cast<FolderTile *>(m_tile)->setAvailable(project.available);
    ui::setVisibleIfChanged(m_unavailable, !project.available);
    ui::setAccessibleNameIfChanged(m_menu, project.name + QStringLiteral(" 更多操作"));
}

QColor ProjectRow::folderColor() const
{
    return static_cast<const FolderTile *>(m_tile)->symbolColor();
}

void ProjectRow::setActionsEnabled(bool enabled)
{
    ui::setEnabledIfChanged(m_menu, enabled);
}

ProjectsPage::ProjectsPage(ProjectsPageSource &source, Clock &clock, ui::FileChooser &chooser,
                           ConfirmationPresenter confirm, QWidget *parent)
    : QWidget(parent), m_source(source), m_chooser(chooser), m_confirm(std::move(confirm)),
      m_model(new ProjectsPageModel(source, clock, this)),
      m_scheduler(new ui::RenderScheduler(this, [this] { render(); }))
{
    setObjectName(QStringLiteral("projectsPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(19);
    layout->addWidget(header());
    layout->addWidget(listPanel());
    m_error = new ui::SymbolLabel(QStringLiteral("exclamationmark.circle"), ui::SystemColor::red,
                                  ui::font(ui::TextStyle::body));
    m_error->setObjectName(QStringLiteral("projectsError"));
    layout->addWidget(m_error);
    layout->addWidget(historyPanel());
    layout->addStretch();

    m_scheduler->watch(&source, &ProjectsPageSource::changed);
    m_scheduler->watch(m_model, &ProjectsPageModel::changed);
    render();
}

ProjectsPage::~ProjectsPage() = default;

QWidget *ProjectsPage::header()
{
    auto *header = new QWidget;
    header->setMinimumHeight(46 + 8);
    auto *layout = new QHBoxLayout(header);
    layout->setContentsMargins(0, 0, 0, 8);
    layout->addWidget(textLabel(QStringLiteral("项目"), ui::systemFont(28, QFont::Bold)), 0,
                      Qt::AlignVCenter);
    layout->addStretch();
    m_add = new QPushButton(QStringLiteral("添加项目"));
    m_add->setObjectName(QStringLiteral("addProject"));
    m_add->setAutoDefault(false);
    m_add->setIcon(ui::Icons::icon(QStringLiteral("plus"), Qt::white));
    m_add->setMinimumSize(79, 23);
    ui::makeProminent(m_add);
    connect(m_add, &QPushButton::clicked, this, &ProjectsPage::selectProject);
    layout->addWidget(m_add, 0, Qt::AlignVCenter);
    return header;
}

QWidget *ProjectsPage::listPanel()
{
    auto *panel = new QWidget;
    panel->setObjectName(QStringLiteral("projectsPanel"));
    auto *layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *rows = new QWidget;
    m_list = new QVBoxLayout(rows);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(0);
    layout->addWidget(rows);

    m_empty = new QWidget;
    m_empty->setObjectName(QStringLiteral("projectsEmpty"));
    m_empty->setMinimumHeight(174);
    auto *empty = new QVBoxLayout(m_empty);
    empty->setContentsMargins(15, 15, 15, 15);
    empty->setSpacing(10);
    empty->addStretch();
    empty->addWidget(new ui::IconTile(QStringLiteral("folder"), ui::SystemColor::secondaryLabel, 41), 0,
                     Qt::AlignHCenter);
    QLabel *title = textLabel(QStringLiteral("尚未添加项目"), ui::systemFont(16, QFont::DemiBold));
    empty->addWidget(title, 0, Qt::AlignHCenter);
    QLabel *message = textLabel(QStringLiteral("添加 Mac 上的文件夹，即可在手机上使用这个项目。"),
                                ui::font(ui::TextStyle::callout));
    message->setWordWrap(true);
    message->setAlignment(Qt::AlignHCenter);
    ui::tintText(message, ui::SystemColor::secondaryLabel);
    empty->addWidget(message);
    empty->addStretch();
    layout->addWidget(m_empty);

    m_loading = new QWidget;
    m_loading->setObjectName(QStringLiteral("projectsLoading"));
    auto *loading = new QHBoxLayout(m_loading);
    loading->setContentsMargins(16, 16, 16, 16);
    loading->setSpacing(8);
    loading->addWidget(new ui::ActivityIndicator(16));
    loading->addWidget(textLabel(QStringLiteral("正在读取项目…"), ui::font(ui::TextStyle::body)));
    loading->addStretch();
    layout->addWidget(m_loading);

    ui::panelBorder(panel);
    return panel;
}

QWidget *ProjectsPage::historyPanel()
{
    auto *panel = new QWidget;
    panel->setMinimumHeight(63);
    auto *layout = new QHBoxLayout(panel);
    layout->setContentsMargins(15, 0, 15, 0);
    layout->setSpacing(10);
    QLabel *label =
        textLabel(QStringLiteral("在手机上查看其他项目的 Codex 历史（只读）"), ui::font(ui::TextStyle::body));
    label->setWordWrap(true);
    layout->addWidget(label, 1);
    m_history = new QCheckBox;
    m_history->setObjectName(QStringLiteral("codexHistory"));
    m_history->setAccessibleName(label->text());
    ui::addFocusRing(m_history, ui::kControlRadius);
    // Only the user's flip saves; the switch always shows the saved configuration, so a failure
    // springs back.
    connect(m_history, &QCheckBox::clicked, this, [this](bool include) {
        m_model->setCodexHistory(include);
        m_scheduler->request();
    });
    layout->addWidget(m_history);
    ui::panelBorder(panel);
    return panel;
}

void ProjectsPage::setWindowActive(bool active)
{
    m_model->setWindowActive(active);
}

void ProjectsPage::followWindow(WindowEnvironment &environment)
{
    const auto update = [this, &environment] { setWindowActive(environment.isMainWindowActive()); };
    connect(&environment, &WindowEnvironment::stateChanged, this, update);
    update();
}

void ProjectsPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_model->setShown(true);
}

void ProjectsPage::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_model->setShown(false);
    // A minimised window keeps the page; leaving it does not.
    if (!event->spontaneous())
        m_model->discardState();
}

QList<ProjectRow *> ProjectsPage::rows() const
{
    QList<ProjectRow *> views;
    for (const Row &row : m_rows)
        views.append(row.view);
    return views;
}

ProjectsPage::Row ProjectsPage::makeRow(const MacProject &project)
{
    ++m_rowsCreated;
    Row row;
    QVBoxLayout *layout = ui::beginRow(row, new ui::Divider(14));
    row.view = new ProjectRow(project, [this](const MacProject &chosen) { confirmRemoval(chosen); });
    layout->addWidget(row.view);
    return row;
}

void ProjectsPage::renderRows(const QList<MacProject> &projects, bool enabled)
{
    ui::reconcileRows(
        m_rows, projects, m_list, [](const MacProject &project) { return project.id; },
        [](Row &row, const MacProject &project) { row.view->setProject(project); },
        [this](const MacProject &project) { return makeRow(project); });
    for (const Row &row : std::as_const(m_rows))
        row.view->setActionsEnabled(enabled);
}

void ProjectsPage::render()
{
    const ProjectsPageState &state = m_model->state();
    if (state.isUpdating)
        holdFocus();
    ui::setEnabledIfChanged(m_add, !state.isUpdating);
    const ProjectsPanel panel = state.panel();
    ui::setVisibleIfChanged(m_empty, panel == ProjectsPanel::empty);
    ui::setVisibleIfChanged(m_loading, panel == ProjectsPanel::loading);
    renderRows(state.projects.value_or(QList<MacProject>()), !state.isUpdating);

    const std::optional<QString> error = state.errorLine();
    if (error)
        m_error->setText(*error);
    ui::setVisibleIfChanged(m_error, error.has_value());

    if (m_history->isChecked() != m_source.includeCodexHistory())
        m_history->setChecked(m_source.includeCodexHistory());
    ui::setEnabledIfChanged(m_history, !m_source.isStopping());
    if (!state.isUpdating)
        returnFocus();
}

void ProjectsPage::holdFocus()
{
    QWidget *const focused = window()->focusWidget();
    if (m_holdingFocus || !focused)
        return;
    const bool disabledByTheChange =
        focused == m_add || std::any_of(m_rows.cbegin(), m_rows.cend(), [focused](const Row &row) {
            return row.container->isAncestorOf(focused);
        });
    if (!disabledByTheChange)
        return;
    // Qt would hand the focus of a disabled control on to the history switch, where the next Space
    // flips a privacy setting: the page holds it until the change has run.
    m_holdingFocus = true;
    m_heldFocus = focused;
    m_heldByKeyboard = ui::focusCameByKeyboard(focused, this);
    setFocus(Qt::OtherFocusReason);
}

void ProjectsPage::returnFocus()
{
    if (!m_holdingFocus)
        return;
    m_holdingFocus = false;
    // The control of a row that went gives way to the add button.
    QWidget *const control = m_heldFocus && m_heldFocus->isVisibleTo(this) ? m_heldFocus.data() : m_add;
    m_heldFocus.clear();
    // Unless the user has put the focus elsewhere meanwhile.
    if (window()->focusWidget() == this && control->isEnabled())
        ui::handFocusTo(control, m_heldByKeyboard);
}

void ProjectsPage::selectProject()
{
    const QPointer<ProjectsPageModel> model(m_model);
    m_chooser.choose(this,
                     {ui::FileChoice::Kind::directory, QStringLiteral("添加项目"),
                      QStringLiteral("选择要在手机上使用的项目文件夹")},
                     [model](const std::optional<QString> &folder) {
                         if (folder && model)
                             model->add(*folder);
                     });
}

void ProjectsPage::confirmRemoval(const MacProject &project)
{
    const QPointer<ProjectsPageModel> model(m_model);
    m_confirm(this, ConfirmationRequest::projectRemoval(project), [model, id = project.id] {
        if (model)
            model->remove(id);
    });
}

} // namespace veltrano
