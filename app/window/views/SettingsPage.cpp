#include "app/window/views/SettingsPage.h"

#include "app/window/core/SettingsDraft.h"
#include "app/window/core/SettingsPageSource.h"
#include "ui/Accessibility.h"
#include "ui/ActivityIndicator.h"
#include "ui/ButtonStyles.h"
#include "ui/Colors.h"
#include "ui/Controls.h"
#include "ui/FocusRing.h"
#include "ui/Icons.h"
#include "ui/KeyActivation.h"
#include "ui/PanelBorder.h"
#include "ui/RenderScheduler.h"
#include "ui/TextStyle.h"
#include "ui/Tint.h"
#include "ui/WidgetUpdates.h"

#include <QApplication>
#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>

namespace veltrano {

namespace {

QLabel *textLabel(const QString &text, const QFont &font)
{
    QLabel *label = ui::plainLabel(text);
    label->setFont(font);
    return label;
}

// A panel: a stack without spacing, 15 side insets, framed.
QWidget *panel(QVBoxLayout *&layout)
{
    auto *widget = new QWidget;
    layout = new QVBoxLayout(widget);
    layout->setContentsMargins(15, 0, 15, 0);
    layout->setSpacing(0);
    ui::panelBorder(widget);
    return widget;
}

QHBoxLayout *row(QWidget *widget, int minimumHeight)
{
    widget->setMinimumHeight(minimumHeight);
    auto *layout = new QHBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    return layout;
}

// The code block of the help: monospaced lines on a faint rounded ground.
class CodeBlock : public QWidget {
public:
    explicit CodeBlock(const QStringList &lines, QWidget *parent = nullptr) : QWidget(parent)
    {
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(9, 9, 9, 9);
        layout->setSpacing(4);
        QFont mono = ui::font(ui::TextStyle::callout);
        mono.setFamilies({QStringLiteral("monospace")});
        mono.setStyleHint(QFont::Monospace);
        for (const QString &line : lines) {
            QLabel *label = textLabel(line, mono);
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
            layout->addWidget(label);
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(path, ui::withOpacity(ui::systemColor(ui::SystemColor::secondaryLabel, this), 0.09));
    }
};

} // namespace

AgentPathsHelp::AgentPathsHelp(SettingsDraft &draft, QWidget *parent)
    : QFrame(parent), m_draft(draft),
      m_close(new ui::SymbolButton(QStringLiteral("xmark"), QSize(20, 20), 15))
{
    setObjectName(QStringLiteral("agentPathsHelp"));
    hide();
    const QString title = QStringLiteral("如何指定命令路径");
    setAccessibleName(title);
    ui::markDialog(this);
    // It takes the focus as it opens, as a popup takes the keyboard; only its button is a Tab stop.
    setFocusPolicy(Qt::ClickFocus);
    setFixedWidth(290);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(10);
    const QFont callout = ui::font(ui::TextStyle::callout);

    auto *header = new QHBoxLayout;
    header->addWidget(textLabel(title, ui::systemFont(15, QFont::DemiBold)));
    header->addStretch();
    m_close->setObjectName(QStringLiteral("closeHelp"));
    m_close->setAccessibleName(QStringLiteral("关闭帮助"));
    connect(m_close, &QToolButton::clicked, this, [this] { m_draft.setShowingAgentPathsHelp(false); });
    header->addWidget(m_close);
    layout->addLayout(header);

    const auto paragraph = [&](const QString &text) {
        QLabel *label = textLabel(text, callout);
        label->setWordWrap(true);
        label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(label);
        return label;
    };
    paragraph(QStringLiteral("留空时，Veltrano 会自动查找。要手动配置，请在「终端」运行对应命令。"));
    layout->addWidget(
        new CodeBlock({QStringLiteral("command -v codex"), QStringLiteral("command -v claude")}));
    paragraph(QStringLiteral("将返回的完整文件路径填入对应输入框，再点「保存设置」。"));
    ui::tintText(paragraph(QStringLiteral("例如 /opt/homebrew/bin/codex")), ui::SystemColor::secondaryLabel);
}

void AgentPathsHelp::open(QWidget *anchor)
{
    m_anchor = anchor;
    if (parentWidget() != anchor->window()) {
        setParent(anchor->window());
        hide();
    }
    // Exactly its height at its fixed width: a taller panel would spread the paragraphs apart.
    const int height = heightForWidth(width());
    if (height > 0)
        resize(width(), height);
    else
        adjustSize();
    watch(true);
    show();
    // Showing lays the window out again, which may move the anchor.
    place();
    raise();
    setFocus(Qt::PopupFocusReason);
}

void AgentPathsHelp::place()
{
    QWidget *window = parentWidget();
    if (!m_anchor || !window)
        return;
    const QPoint anchor = m_anchor->mapTo(window, QPoint(0, 0));
    const int x = std::clamp(anchor.x(), 0, std::max(0, window->width() - width()));
    int y = anchor.y() + m_anchor->height() + 4;
    // Above its button when it does not fit beneath and does above.
    if (y + height() > window->height() && anchor.y() - 4 - height() >= 0)
        y = anchor.y() - 4 - height();
    move(x, y);
}

void AgentPathsHelp::watch(bool watching)
{
    for (const QPointer<QWidget> &widget : std::as_const(m_watched)) {
        if (widget)
            widget->removeEventFilter(this);
    }
    m_watched.clear();
    qApp->removeEventFilter(this);
    if (!watching || !m_anchor)
        return;
    qApp->installEventFilter(this);
    // The anchor moves in the window when the page scrolls or the window is resized.
    for (QWidget *widget = m_anchor; widget && widget != parentWidget(); widget = widget->parentWidget()) {
        widget->installEventFilter(this);
        m_watched.append(widget);
    }
    parentWidget()->installEventFilter(this);
    m_watched.append(parentWidget());
}

bool AgentPathsHelp::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
        if (m_watched.contains(watched))
            place();
        break;
    case QEvent::MouseButtonPress: {
        // A click elsewhere closes it; one on its button toggles it through the button's action.
        auto *target = qobject_cast<QWidget *>(watched);
        const auto within = [target](const QWidget *area) {
            return area && (target == area || area->isAncestorOf(target));
        };
        if (target && !within(this) && !within(m_anchor))
            hide();
        break;
    }
    default: break;
    }
    return QFrame::eventFilter(watched, event);
}

bool AgentPathsHelp::focusNextPrevChild(bool next)
{
    // While it shows, Tab stays inside, as in a popup; hiding it lets the focus go as usual.
    if (!isVisible())
        return QFrame::focusNextPrevChild(next);
    m_close->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

void AgentPathsHelp::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        hide();
        event->accept();
        return;
    }
    QFrame::keyPressEvent(event);
}

void AgentPathsHelp::hideEvent(QHideEvent *event)
{
    QFrame::hideEvent(event);
    watch(false);
    // The focus goes back to the button that opened it, as from a popup.
    QWidget *focus = QApplication::focusWidget();
    if (m_anchor && m_anchor->isVisible() && (focus == this || isAncestorOf(focus)))
        m_anchor->setFocus(Qt::PopupFocusReason);
    m_draft.setShowingAgentPathsHelp(false);
}

void AgentPathsHelp::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Window));
    painter.setPen(ui::systemColor(ui::SystemColor::separator, this));
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

SettingsPage::SettingsPage(SettingsPageSource &source, SettingsDraft &draft, QWidget *parent)
    : QWidget(parent), m_source(source), m_draft(draft),
      m_scheduler(new ui::RenderScheduler(this, [this] { render(); }))
{
    setObjectName(QStringLiteral("settingsPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(19);
    layout->addWidget(startupSection());
    layout->addWidget(pathsSection());
    layout->addStretch();
    helpPanel();

    m_scheduler->watch(&source, &SettingsPageSource::changed);
    m_scheduler->watch(&draft, &SettingsDraft::changed);
    render();
}

SettingsPage::~SettingsPage()
{
    delete m_help.data();
}

QWidget *SettingsPage::startupSection()
{
    auto *section = new QWidget;
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(textLabel(QStringLiteral("启动"), ui::systemFont(17, QFont::DemiBold)));

    QVBoxLayout *content = nullptr;
    layout->addWidget(panel(content));

    auto *loginRow = new QWidget;
    QHBoxLayout *login = row(loginRow, 51);
    QLabel *loginLabel = textLabel(QStringLiteral("登录 Mac 时启动 Veltrano"), ui::font(ui::TextStyle::body));
    login->addWidget(loginLabel, 1);
    m_login = new QCheckBox;
    m_login->setObjectName(QStringLiteral("openAtLogin"));
    m_login->setAccessibleName(loginLabel->text());
    ui::addFocusRing(m_login, ui::kControlRadius);
    // Only the user's flip changes the registration; the switch then shows the real status again.
    connect(m_login, &QCheckBox::clicked, this, [this](bool enabled) {
        m_source.setLoginEnabled(enabled);
        m_scheduler->request();
    });
    login->addWidget(m_login);
    content->addWidget(loginRow);

    m_approval = new QPushButton(QStringLiteral("在系统设置中允许登录项"));
    m_approval->setObjectName(QStringLiteral("loginApproval"));
    m_approval->setAutoDefault(false);
    ui::makeLink(m_approval);
    connect(m_approval, &QPushButton::clicked, this, [this] { m_source.openLoginSettings(); });
    content->addWidget(m_approval, 0, Qt::AlignLeading);

    m_loginError = ui::plainLabel();
    m_loginError->setObjectName(QStringLiteral("loginError"));
    m_loginError->setFont(ui::font(ui::TextStyle::caption));
    m_loginError->setWordWrap(true);
    m_loginError->setContentsMargins(0, 0, 0, 8);
    ui::tintText(m_loginError, ui::SystemColor::red);
    content->addWidget(m_loginError);

    content->addWidget(new ui::Divider);

    auto *targetRow = new QWidget;
    QHBoxLayout *target = row(targetRow, 51);
    target->addWidget(textLabel(QStringLiteral("启动时打开"), ui::font(ui::TextStyle::body)));
    target->addStretch();
    m_picker = new QComboBox;
    m_picker->setObjectName(QStringLiteral("startupTarget"));
    m_picker->setFont(ui::font(ui::TextStyle::body));
    m_picker->setAccessibleName(QStringLiteral("启动时打开"));
    m_picker->setFixedWidth(170);
    ui::addFocusRing(m_picker, ui::kControlRadius);
    connect(m_picker, &QComboBox::activated, this, &SettingsPage::pickStartupTarget);
    target->addWidget(m_picker);
    content->addWidget(targetRow);

    content->addWidget(new ui::Divider);

    auto *launcherRow = new QWidget;
    QHBoxLayout *launcher = row(launcherRow, 52);
    launcher->addWidget(textLabel(QStringLiteral("Veltrano Dock 启动器"), ui::font(ui::TextStyle::body)));
    launcher->addStretch();
    auto *reveal = new QPushButton(QStringLiteral("在访达中显示"));
    reveal->setObjectName(QStringLiteral("showLauncher"));
    reveal->setAutoDefault(false);
    ui::makeBordered(reveal);
    reveal->setToolTip(QStringLiteral("将访达中选中的 Veltrano 启动器拖入 Dock"));
    connect(reveal, &QPushButton::clicked, this, [this] { m_source.showLauncher(); });
    launcher->addWidget(reveal);
    content->addWidget(launcherRow);
    return section;
}

QWidget *SettingsPage::pathsSection()
{
    auto *section = new QWidget;
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    header->addWidget(textLabel(QStringLiteral("Agent 命令路径"), ui::systemFont(16, QFont::DemiBold)));
    m_helpButton = new ui::SymbolButton(QStringLiteral("questionmark.circle"), QSize(20, 20), 15);
    m_helpButton->setObjectName(QStringLiteral("agentPathsHelpButton"));
    m_helpButton->setAccessibleName(QStringLiteral("Agent 命令路径帮助"));
    connect(m_helpButton, &QToolButton::clicked, this,
            [this] { m_draft.setShowingAgentPathsHelp(!m_draft.showingAgentPathsHelp()); });
    header->addWidget(m_helpButton);
    header->addStretch();
    m_expand = new ui::SymbolButton(QStringLiteral("chevron.up"), QSize(24, 24), 15);
    m_expand->setObjectName(QStringLiteral("showAgentPaths"));
    m_expand->setAccessibleName(QStringLiteral("显示 Agent 命令路径"));
    ui::setAccessibleValue(m_expand, QStringLiteral("已展开"));
    ui::setAccessibleExpanded(m_expand, true);
    connect(m_expand, &QToolButton::clicked, this,
            [this] { m_draft.setShowingAgentPaths(!m_draft.showingAgentPaths()); });
    header->addWidget(m_expand);
    layout->addLayout(header);

    QVBoxLayout *content = nullptr;
    m_pathsPanel = panel(content);
    m_pathsPanel->setObjectName(QStringLiteral("agentPathsPanel"));
    auto *grid = new QGridLayout;
    grid->setContentsMargins(0, 10, 0, 10);
    grid->setHorizontalSpacing(14);
    grid->setVerticalSpacing(4);
    const auto pathRow = [&](int index, const QString &label, const QString &accessible) {
        QLabel *name = textLabel(label, ui::font(ui::TextStyle::body));
        name->setFixedWidth(114);
        name->setMinimumHeight(44);
        auto *field = new QLineEdit;
        field->setFont(ui::font(ui::TextStyle::body));
        field->setPlaceholderText(QStringLiteral("自动查找"));
        field->setAccessibleName(accessible);
        ui::addFocusRing(field, ui::kControlRadius);
        grid->addWidget(name, index, 0, Qt::AlignLeading | Qt::AlignVCenter);
        grid->addWidget(field, index, 1);
        return field;
    };
    m_codex = pathRow(0, QStringLiteral("Codex"), QStringLiteral("Codex 命令路径"));
    m_codex->setObjectName(QStringLiteral("codexPath"));
    m_claude = pathRow(1, QStringLiteral("Claude Code"), QStringLiteral("Claude Code 命令路径"));
    m_claude->setObjectName(QStringLiteral("claudePath"));
    // Typing stores the text exactly; the render then finds the field already showing it.
    connect(m_codex, &QLineEdit::textEdited, &m_draft, &SettingsDraft::setCodexBinText);
    connect(m_claude, &QLineEdit::textEdited, &m_draft, &SettingsDraft::setClaudeBinText);
    content->addLayout(grid);
    content->addWidget(new ui::Divider);

    auto *saveRow = new QWidget;
    QHBoxLayout *save = row(saveRow, 56);
    save->addStretch();
    m_save = new QPushButton(QStringLiteral("保存设置"));
    m_save->setObjectName(QStringLiteral("saveSettings"));
    m_save->setAutoDefault(false);
    ui::makeProminent(m_save);
    connect(m_save, &QPushButton::clicked, this, [this] { m_draft.save(m_source); });
    save->addWidget(m_save);
    content->addWidget(saveRow);
    layout->addWidget(m_pathsPanel);
    return section;
}

void SettingsPage::pickStartupTarget(int index)
{
    const std::optional<QString> saved = m_source.startupTargetID();
    if (const auto chosen = m_pickerModel.pick(index, saved))
        m_source.setStartupTarget(*chosen);
    // Shows the saved choice again when nothing changed.
    m_scheduler->request();
}

void SettingsPage::renderPicker()
{
    const StartupTargetPicker next =
        StartupTargetPicker::make(m_source.startupTargets(), m_source.startupTargetID());
    // The items are replaced only when the choices changed, so an open list stays open.
    if (!m_pickerFilled || next.choices != m_pickerModel.choices) {
        const QSignalBlocker blocker(m_picker);
        m_picker->clear();
        for (const StartupTargetPicker::Choice &choice : next.choices)
            m_picker->addItem(choice.title);
        m_pickerFilled = true;
    }
    m_pickerModel = next;
    if (m_picker->currentIndex() != int(next.selected)) {
        const QSignalBlocker blocker(m_picker);
        m_picker->setCurrentIndex(int(next.selected));
    }
}

void SettingsPage::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // The help lies over the window, which may go on showing another page.
    if (m_help)
        m_help->hide();
}

void SettingsPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The help may have been asked for while the page was hidden.
    m_scheduler->request();
}

void SettingsPage::render()
{
    if (m_login->isChecked() != m_source.loginEnabled())
        m_login->setChecked(m_source.loginEnabled());
    ui::setVisibleIfChanged(m_approval, m_source.loginRequiresApproval());
    const std::optional<QString> loginError = m_source.loginError();
    ui::setTextIfChanged(m_loginError, loginError.value_or(QString()));
    ui::setVisibleIfChanged(m_loginError, loginError.has_value());
    renderPicker();

    const bool expanded = m_draft.showingAgentPaths();
    m_expand->setSymbol(expanded ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"));
    ui::setAccessibleValue(m_expand, expanded ? QStringLiteral("已展开") : QStringLiteral("已收起"));
    ui::setAccessibleExpanded(m_expand, expanded);
    ui::setVisibleIfChanged(m_pathsPanel, expanded);
    // Only a field whose text differs from the draft is rewritten: never the one being typed in.
    if (m_codex->text() != m_draft.codexBinText())
        m_codex->setText(m_draft.codexBinText());
    if (m_claude->text() != m_draft.claudeBinText())
        m_claude->setText(m_draft.claudeBinText());
    ui::setEnabledIfChanged(m_save, !m_source.isStopping());

    const bool help = m_draft.showingAgentPathsHelp();
    const bool shown = m_help && m_help->isVisible();
    if (help && !shown && isVisible())
        helpPanel().open(m_helpButton);
    else if (!help && shown)
        m_help->hide();
}

AgentPathsHelp &SettingsPage::helpPanel()
{
    // The help lives in the window it was laid over and goes with it; the page may outlive that
    // window (moved into another one), and then makes a new help.
    if (!m_help)
        m_help = new AgentPathsHelp(m_draft, this);
    return *m_help;
}

} // namespace veltrano
