/*
 * Builds the DeepSeek connection dialog: a fixed heading, a scroll area that holds one of five
 * pages, and a secondary and a primary button. Each page builder creates its widgets once and
 * appends to m_renderers a closure that refreshes them from the controller, the launcher and the
 * sheet state. render sets the heading and buttons and then runs every closure. A RenderScheduler
 * calls render when any of those three sources emits changed, and local choices (home, SDK
 * profile, history) ask it for the same render. A page switch goes through showPage; the next
 * render sees a different page, rebuilds the scroll content and replaces the old closures along
 * with the old widgets.
 */
#include "app/window/views/DeepSeekConnectionSheet.h"

#include "app/window/core/AgentsPageSource.h"
#include "app/window/core/DeepSeekSource.h"
#include "app/window/views/AgentCards.h"
#include "ui/Accessibility.h"
#include "ui/ActivityIndicator.h"
#include "ui/ButtonStyles.h"
#include "ui/Controls.h"
#include "ui/FileChooser.h"
#include "ui/FocusHandOver.h"
#include "ui/FocusRing.h"
#include "ui/IconTile.h"
#include "ui/Icons.h"
#include "ui/KeyActivation.h"
#include "ui/MiddleElidedLabel.h"
#include "ui/RenderScheduler.h"
#include "ui/RowList.h"
#include "ui/Sheet.h"
#include "ui/TextStyle.h"
#include "ui/Tint.h"
#include "ui/ViewTask.h"
#include "ui/WidgetUpdates.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QBoxLayout>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include <utility>

namespace veltrano {

namespace {

// Every text label in the sheet is made here so that it wraps; a tint is applied only when a color
// is passed, otherwise the label keeps whatever color ui::plainLabel gives it.
QLabel *textLabel(const QString &text, ui::TextStyle style,
                  std::optional<ui::SystemColor> color = std::nullopt)
{
    QLabel *label = ui::plainLabel(text);
    label->setFont(ui::font(style));
    label->setWordWrap(true);
    if (color)
        ui::tintText(label, *color);
    return label;
}

// A headline over a secondary-colored callout. An empty detail adds no second label, so the stack
// has one row and the spacing then has no visible effect.
QWidget *titledStack(const QString &title, const QString &detail, int spacing)
{
    auto *stack = new QWidget;
    auto *layout = new QVBoxLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    layout->addWidget(textLabel(title, ui::TextStyle::headline));
    if (!detail.isEmpty())
        layout->addWidget(textLabel(detail, ui::TextStyle::callout, ui::SystemColor::secondaryLabel));
    return stack;
}

// A numbered instruction: the number in a blue circle, the text beside it.
class StepRow : public QWidget {
public:
    // The 33 px left margin leaves room for the 23 px circle that paintEvent draws at the left
    // edge, plus a 10 px gap. The label's minimum height of 23 keeps a one-line step as tall as
    // its circle.
    StepRow(int number, const QString &text) : m_number(number), m_label(textLabel(text, ui::TextStyle::body))
    {
        setObjectName(QStringLiteral("step:%1").arg(number));
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(33, 0, 0, 0);
        m_label->setMinimumHeight(23);
        layout->addWidget(m_label, 1, Qt::AlignTop);
    }

    // Only the text can change after construction; the number is fixed, which is why renderSteps
    // matches rows by number and then updates only their text.
    void setText(const QString &text) { ui::setTextIfChanged(m_label, text); }

protected:
    // The circle sits at the widget's own origin, inside the margin the constructor reserved, so
    // the label never overlaps it.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor blue = ui::systemColor(ui::SystemColor::blue, this);
        const QRectF circle(0, 0, 23, 23);
        painter.setPen(Qt::NoPen);
        // A 10% blue fill behind a full-blue number gives a tinted disc rather than a solid one.
        painter.setBrush(ui::withOpacity(blue, 0.10));
        painter.drawEllipse(circle);
        painter.setPen(blue);
        painter.setFont(ui::systemFont(ui::pixelSize(ui::TextStyle::caption), QFont::DemiBold));
        painter.drawText(circle, Qt::AlignCenter, QString::number(m_number));
    }

private:
    int m_number;
    QLabel *m_label;
};

// The numbered steps, kept by their number: a change of one step's text touches that label only.
struct Step {
    int number = 0;
    QString text;
};

// The per-row record that ui::reconcileRows keeps between renders: key is compared with each
// step's number, container is the widget placed in the layout, view is the row whose text is
// updated. renderSteps never sets divider.
struct StepRowEntry {
    int key = 0;
    QWidget *container = nullptr;
    QWidget *divider = nullptr;
    StepRow *view = nullptr;
};

// Numbers the texts from 1 in list order, so {a, b, c} become steps 1, 2 and 3. ui::reconcileRows
// matches these keys against the existing rows, calls the second lambda to update a matched row's
// text, and calls the third to build a row for a new key. The rows list belongs to the caller and
// must outlive the call, since it carries the row widgets into the next render.
void renderSteps(QList<StepRowEntry> &rows, const QStringList &texts, QBoxLayout *list)
{
    QList<Step> steps;
    for (qsizetype index = 0; index < texts.size(); ++index)
        steps.append({int(index + 1), texts[index]});
    ui::reconcileRows(
        rows, steps, list, [](const Step &step) { return step.number; },
        [](StepRowEntry &row, const Step &step) { row.view->setText(step.text); },
        [](const Step &step) {
            StepRowEntry row;
            row.view = new StepRow(step.number, step.text);
            // The step row is its own container; there is no separate wrapper widget.
            row.container = row.view;
            return row;
        });
}

// A link to another page: symbol, title and detail, a chevron; the whole row is the button.
class OptionButton : public QAbstractButton {
public:
    // Built from an icon, a two-line text stack and a chevron; the stack takes the stretch, so the
    // chevron stays at the right edge whatever the text width.
    OptionButton(const QString &title, const QString &detail, const QString &symbol)
    {
        setMinimumHeight(53);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(title);
        // A focus ring with radius 6, and Return presses the row, so keyboard users can open the
        // linked page as well.
        ui::addFocusRing(this, 6);
        ui::activateOnReturn(this);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(10);
        auto *icon = new QLabel;
        icon->setFixedWidth(18);
        icon->setPixmap(ui::Icons::pixmap(symbol, 18, ui::systemColor(ui::SystemColor::blue, this)));
        layout->addWidget(icon);
        auto *stack = new QVBoxLayout;
        stack->setSpacing(3);
        stack->addWidget(textLabel(title, ui::TextStyle::headline));
        stack->addWidget(textLabel(detail, ui::TextStyle::callout, ui::SystemColor::secondaryLabel));
        layout->addLayout(stack, 1);
        auto *chevron = new QLabel;
        chevron->setPixmap(ui::Icons::pixmap(QStringLiteral("chevron.right"),
                                             ui::pixelSize(ui::TextStyle::caption),
                                             ui::systemColor(ui::SystemColor::secondaryLabel, this)));
        layout->addWidget(chevron);
        // Every child ignores the mouse, so a press anywhere on the icon, text or chevron reaches
        // the button itself and emits clicked.
        for (QWidget *child : findChildren<QWidget *>())
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    // Draws nothing of its own: the row has no button frame, only its children and the focus ring.
    void paintEvent(QPaintEvent *) override {}
};

// The plug-in messages: progress while busy, else the problem in red, else (where wanted) the notice.
class FeedbackLine : public QWidget {
public:
    // showNotice decides whether the notice label may ever appear; the busy row and the red
    // problem label are always available.
    explicit FeedbackLine(bool showNotice)
        : m_showNotice(showNotice), m_busy(new QWidget), m_problem(textLabel({}, ui::TextStyle::callout)),
          m_notice(textLabel({}, ui::TextStyle::callout, ui::SystemColor::secondaryLabel))
    {
        setObjectName(QStringLiteral("feedback"));
        auto *layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        auto *busy = new QHBoxLayout(m_busy);
        busy->setContentsMargins(0, 0, 0, 0);
        busy->setSpacing(6);
        busy->addWidget(new ui::ActivityIndicator(14));
        busy->addWidget(textLabel(QStringLiteral("正在准备连接…"), ui::TextStyle::callout));
        busy->addStretch();
        ui::tintText(m_problem, ui::SystemColor::red);
        for (QLabel *label : {m_problem, m_notice})
            label->setTextInteractionFlags(Qt::TextSelectableByMouse);
        m_problem->setObjectName(QStringLiteral("problem"));
        m_notice->setObjectName(QStringLiteral("notice"));
        layout->addWidget(m_busy);
        layout->addWidget(m_problem);
        layout->addWidget(m_notice);
    }

    // Precedence is busy, then problem, then notice. For example busy false, a problem and a
    // notice set shows only the red problem; busy true hides both messages. The texts are set even
    // while hidden, so each label always holds the latest string.
    void show(bool busy, const std::optional<QString> &problem, const std::optional<QString> &notice)
    {
        const bool showsProblem = !busy && problem;
        const bool showsNotice = !busy && !problem && m_showNotice && notice;
        ui::setVisibleIfChanged(m_busy, busy);
        ui::setTextIfChanged(m_problem, problem.value_or(QString()));
        ui::setVisibleIfChanged(m_problem, showsProblem);
        ui::setTextIfChanged(m_notice, notice.value_or(QString()));
        ui::setVisibleIfChanged(m_notice, showsNotice);
    }

private:
    bool m_showNotice;
    QWidget *m_busy;
    QLabel *m_problem;
    QLabel *m_notice;
};

// The pop-up of the data directories. A path too long for the box loses its middle, not its end,
// where two homes usually differ; the whole path is the tool tip of the box and of each item.
class HomeChoices final : public QComboBox {
public:
    // The pop-up list elides its items in the middle as well, matching the closed box.
    HomeChoices() { view()->setTextElideMode(Qt::ElideMiddle); }

protected:
    // Draws the box frame first, then the label separately with the current text elided by the
    // widget's own font metrics to fit the edit field.
    void paintEvent(QPaintEvent *) override
    {
        QStylePainter painter(this);
        painter.setPen(palette().color(QPalette::Text));
        QStyleOptionComboBox option;
        initStyleOption(&option);
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        // The label is drawn 1 px in from both sides of the edit field.
        const QRect field =
            style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
        option.currentText = fontMetrics().elidedText(option.currentText, Qt::ElideMiddle, field.width() - 2);
        painter.drawControl(QStyle::CE_ComboBoxLabel, option);
    }
};

QHBoxLayout *row(QWidget *owner, int spacing)
{
    auto *layout = new QHBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// Not auto-default, so inside the dialog a focused button does not become the one that Return
// presses.
QPushButton *plainButton(const QString &title)
{
    auto *button = new QPushButton(title);
    button->setAutoDefault(false);
    ui::makeBordered(button);
    return button;
}

} // namespace

// The sheet keeps references to the launcher, controller, state and chooser, so all four must
// outlive it. dismiss is called to close it, whether from a button or from rejection.
DeepSeekConnectionSheet::DeepSeekConnectionSheet(AgentsPageSource &launcher, DeepSeekSource &controller,
                                                 DeepSeekSheetState &state, ui::FileChooser &chooser,
                                                 std::function<void()> dismiss, QWidget *parent)
    : QDialog(parent), m_launcher(launcher), m_controller(controller), m_state(state), m_chooser(chooser),
      m_dismiss(std::move(dismiss)), m_scheduler(new ui::RenderScheduler(this, [this] { render(); })),
      m_tile(new ui::IconTile(QStringLiteral("link"), ui::SystemColor::blue, 40)), m_title(ui::plainLabel()),
      m_detail(textLabel({}, ui::TextStyle::callout, ui::SystemColor::secondaryLabel)),
      m_scroll(new QScrollArea), m_secondary(plainButton({})), m_primary(plainButton({}))
{
    setObjectName(QStringLiteral("deepSeekConnectionSheet"));
    // Only the width is fixed here; buildPage sets the maximum height and the size for each page.
    setFixedWidth(448);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(23, 23, 23, 23);
    layout->setSpacing(14);

    auto *heading = new QHBoxLayout;
    heading->setSpacing(12);
    heading->addWidget(m_tile);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(4);
    m_title->setFont(ui::systemFont(19, QFont::DemiBold));
    titles->addWidget(m_title);
    titles->addWidget(m_detail);
    heading->addLayout(titles, 1);
    layout->addLayout(heading);
    layout->addWidget(new ui::Divider);

    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Shows no focus of its own, so no Tab stop: Tab goes straight to the page's controls.
    m_scroll->setFocusPolicy(Qt::ClickFocus);
    layout->addWidget(m_scroll, 1);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch();
    m_secondary->setObjectName(QStringLiteral("secondary"));
    m_primary->setObjectName(QStringLiteral("primary"));
    // The primary button is styled as prominent; its enabled state is decided on every render.
    ui::makeProminent(m_primary);
    for (QPushButton *button : {m_secondary, m_primary}) {
        button->setFont(ui::systemFont(13));
        button->setMinimumHeight(28);
        actions->addWidget(button);
    }
    layout->addLayout(actions);

    // On the desktop page the secondary button closes the sheet; on any other page it goes back to
    // the more page.
    connect(m_secondary, &QPushButton::clicked, this, [this] {
        if (m_state.page == DeepSeekConnectionPage::desktop)
            m_dismiss();
        else
            back();
    });
    connect(m_primary, &QPushButton::clicked, this, &DeepSeekConnectionSheet::primaryAction);
    // Escape or any other rejection of the dialog also ends up in dismiss, so closing always goes
    // through the owner's callback.
    connect(this, &QDialog::rejected, this, [this] { m_dismiss(); });
    // Each changed signal of the three sources asks the scheduler for a render instead of calling
    // render directly.
    m_scheduler->watch(&controller, &DeepSeekSource::changed);
    m_scheduler->watch(&launcher, &AgentsPageSource::changed);
    m_scheduler->watch(&state, &DeepSeekSheetState::changed);
    // The first render builds the page that the state holds at construction.
    render();
}

// m_home is only the user's last pick; selectedDeepSeekHome decides the effective home from it and
// the currently approved list, so a pick that has since been removed does not have to stay in use.
QString DeepSeekConnectionSheet::selectedHome() const
{
    return selectedDeepSeekHome(m_home, m_controller.configuration().approvedDeepSeekHomes());
}

// Order matters: the page is rebuilt first so that m_renderers belongs to the current page, then
// the heading and buttons are set, then every renderer runs, and the focus is handed over last.
void DeepSeekConnectionSheet::render()
{
    const DeepSeekConnectionPage page = m_state.page;
    if (m_builtPage != page)
        buildPage();
    // The heading depends on the page and also on whether the plug-in path was copied, so the copy
    // button on the desktop page can change the title.
    const DeepSeekHeading heading = deepSeekHeading(page, m_state.pathCopied);
    m_tile->setSymbol(heading.symbol);
    ui::setSheetTitle(this, m_title, heading.title);
    ui::setTextIfChanged(m_detail, heading.detail);
    const DeepSeekActions actions = deepSeekActions(page);
    // An absent secondary title hides the button instead of showing it empty.
    ui::setTextIfChanged(m_secondary, actions.secondary.value_or(QString()));
    ui::setVisibleIfChanged(m_secondary, actions.secondary.has_value());
    ui::setTextIfChanged(m_primary, actions.primary);
    const HostConfiguration &configuration = m_controller.configuration();
    // The primary button is always enabled except on the sdk page, where it follows the same rule
    // that enables the editor page's copy button.
    ui::setEnabledIfChanged(
        m_primary, page != DeepSeekConnectionPage::sdk ||
                       canChangeDeepSeekPlugin(m_controller.canStart(), configuration.deepseekEnabled,
                                               m_controller.isStopping(), m_controller.deepseekPluginBusy()));
    // std::as_const stops the non-const QList from detaching while it is iterated.
    for (const auto &renderer : std::as_const(m_renderers))
        renderer();
    // A new page takes the focus, as a new sheet would, once its renderers have shown or hidden its
    // controls; the old page's controls have gone with it.
    if (const std::optional<bool> byKeyboard = std::exchange(m_newPageFocus, std::nullopt)) {
        QWidget *first = ui::firstTabStop(m_scroll->widget());
        // If the page has no tab stop, focus goes to the sheet's first one, such as a footer
        // button.
        ui::handFocusTo(first ? first : ui::firstTabStop(this), *byKeyboard);
    }
}

void DeepSeekConnectionSheet::buildPage()
{
    // A new page is a new scroll area content, scrolled to the top.
    if (m_builtPage && isVisible())
        m_newPageFocus = ui::focusCameByKeyboard(focusWidget(), this);
    // Focus is handed over only when an earlier page existed and the sheet is visible; the initial
    // build leaves m_newPageFocus empty, so the first render moves no focus.
    m_builtPage = m_state.page;
    // Must come before the builders run: they append new closures, and the old ones point at
    // widgets that setWidget is about to delete.
    m_renderers.clear();
    // Each page has its own height; the maximum height keeps the sheet from growing past it and
    // resize applies it at once.
    const int height = deepSeekSheetHeight(m_state.page);
    setMaximumHeight(height);
    resize(width(), height);
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    switch (m_state.page) {
    case DeepSeekConnectionPage::desktop: layout->addWidget(desktopPage()); break;
    case DeepSeekConnectionPage::more: layout->addWidget(morePage()); break;
    case DeepSeekConnectionPage::editor: layout->addWidget(editorPage()); break;
    case DeepSeekConnectionPage::sdk: layout->addWidget(sdkPage()); break;
    case DeepSeekConnectionPage::advanced: layout->addWidget(advancedPage()); break;
    }
    layout->addStretch();
    // QScrollArea::setWidget takes ownership of the new content.
    m_scroll->setWidget(content); // deletes the previous page
}

void DeepSeekConnectionSheet::showPage(DeepSeekConnectionPage page)
{
    // A message never carries over to another page.
    m_controller.clearDeepSeekPluginMessages();
    // Only the page in the state changes here; the rebuild itself happens in the render this
    // requests.
    m_state.setPage(page);
    m_scheduler->request();
}

// Every subpage returns to the more page, never to the desktop page.
void DeepSeekConnectionSheet::back()
{
    showPage(DeepSeekConnectionPage::more);
}

// The action depends on the page: desktop reopens the desktop app, sdk applies the plug-in choice,
// and the other three only close the sheet.
void DeepSeekConnectionSheet::primaryAction()
{
    switch (m_state.page) {
    case DeepSeekConnectionPage::desktop:
        // Without a guidance home the desktop primary does nothing.
        if (m_state.guidanceHome)
            ui::runViewTask<bool>(m_controller.reopenDeepSeekDesktop(*m_state.guidanceHome), this,
                                  [](bool) {});
        break;
    case DeepSeekConnectionPage::sdk:
        // Uses the current segment choice and the effective home. The empty callbacks discard the
        // result; the feedback lines show progress and messages from the controller's plug-in
        // state instead.
        ui::runViewTask<bool>(m_controller.changeDeepSeekPlugin(m_sdk, selectedHome()), this, [](bool) {});
        break;
    case DeepSeekConnectionPage::more:
    case DeepSeekConnectionPage::editor:
    case DeepSeekConnectionPage::advanced: m_dismiss(); break;
    }
}

// The closure keeps a raw pointer to the line; buildPage clears the closure at the same time that
// the line's page is replaced.
QWidget *DeepSeekConnectionSheet::feedback(bool showNotice)
{
    auto *line = new FeedbackLine(showNotice);
    m_renderers.append([this, line] {
        line->show(m_controller.deepseekPluginBusy(), m_controller.deepseekPluginProblem(),
                   m_controller.deepseekPluginNotice());
    });
    return line;
}

// Shows the effective home in one of two forms: a plain middle-elided label when exactly one home
// is approved, a combo box when there are none or several.
QWidget *DeepSeekConnectionSheet::homePicker()
{
    auto *picker = new QWidget;
    QHBoxLayout *layout = row(picker, 8);
    auto *icon = new QLabel;
    icon->setPixmap(ui::Icons::pixmap(QStringLiteral("folder"), ui::pixelSize(ui::TextStyle::body),
                                      ui::systemColor(ui::SystemColor::secondaryLabel, this)));
    layout->addWidget(icon);
    auto *single = new ui::MiddleElidedLabel(1);
    single->setObjectName(QStringLiteral("homeText"));
    single->setFont(ui::font(ui::TextStyle::body));
    auto *choices = new HomeChoices;
    choices->setObjectName(QStringLiteral("homePicker"));
    choices->setFont(ui::font(ui::TextStyle::body));
    choices->setAccessibleName(QStringLiteral("数据目录"));
    ui::addFocusRing(choices, ui::kControlRadius);
    choices->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    // Narrow enough that the settings page's row (picker and two buttons) fits the sheet.
    choices->setMinimumContentsLength(8);
    layout->addWidget(single, 1);
    layout->addWidget(choices, 1);
    // activated fires only for user choices, so the renderer's own setCurrentIndex below never
    // writes m_home.
    connect(choices, &QComboBox::activated, this, [this, choices](int index) {
        m_home = choices->itemData(index).toString();
        m_scheduler->request();
    });
    // The last list put into the box, shared by the closure: items are rebuilt only when the
    // approved list changes, so a render with the same list keeps the box as it is.
    auto homes = std::make_shared<QStringList>();
    m_renderers.append([this, single, choices, homes] {
        const QStringList approved = m_controller.configuration().approvedDeepSeekHomes();
        const QString selected = selectedHome();
        const QString home = QDir::homePath();
        ui::setVisibleIfChanged(single, approved.size() == 1);
        ui::setVisibleIfChanged(choices, approved.size() != 1);
        // The single label is filled even while hidden, so it is ready when the list shrinks to
        // one home.
        single->setFullText(abbreviateHome(selected, home));
        if (*homes != approved) {
            *homes = approved;
            choices->clear();
            for (const QString &path : approved) {
                const QString shown = abbreviateHome(path, home);
                // The box shows the abbreviated path but keeps the full path as item data;
                // findData and the activated handler both use the full path.
                choices->addItem(shown, path);
                choices->setItemData(choices->count() - 1, ui::plainToolTip(shown), Qt::ToolTipRole);
            }
        }
        // findData gives -1 when the effective home is not in the list, which leaves the box with
        // no current item.
        const int index = choices->findData(selected);
        if (index != choices->currentIndex())
            choices->setCurrentIndex(index);
        // The box's tool tip follows the current text.
        ui::setToolTipIfChanged(choices, choices->currentText());
    });
    return picker;
}

QWidget *DeepSeekConnectionSheet::option(const QString &title, const QString &detail, const QString &symbol,
                                         DeepSeekConnectionPage page)
{
    // page is captured by value, so each option always opens the page it was made for.
    auto *button = new OptionButton(title, detail, symbol);
    connect(button, &QAbstractButton::clicked, this, [this, page] { showPage(page); });
    return button;
}

// Shows an optional note on the data directory, the numbered steps, a link that copies the plug-in
// path again, and a feedback line.
QWidget *DeepSeekConnectionSheet::desktopPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    QLabel *note = textLabel({}, ui::TextStyle::callout, ui::SystemColor::secondaryLabel);
    note->setObjectName(QStringLiteral("directoryNote"));
    note->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(note);
    auto *steps = new QWidget;
    auto *stepLayout = new QVBoxLayout(steps);
    stepLayout->setContentsMargins(0, 0, 0, 0);
    stepLayout->setSpacing(14);
    layout->addWidget(steps);
    auto *copy = new QPushButton(QStringLiteral("重新复制插件路径"));
    copy->setObjectName(QStringLiteral("copyPath"));
    copy->setAutoDefault(false);
    ui::makeLink(copy);
    copy->setIcon(ui::Icons::icon(QStringLiteral("document.on.document"),
                                  ui::systemColor(ui::SystemColor::blue, this)));
    // The copy result is stored in the state as pathCopied, which the heading reads on the next
    // render.
    connect(copy, &QPushButton::clicked, this,
            [this] { m_state.setPathCopied(m_controller.copyDeepSeekDesktopPluginPath()); });
    layout->addWidget(copy, 0, Qt::AlignLeft);
    // Feedback without notices: this page shows only progress and problems.
    layout->addWidget(feedback(false));
    // The step rows live in a shared list held by the closure, so they persist across renders and
    // go away with the page.
    auto stepRows = std::make_shared<QList<StepRowEntry>>();
    m_renderers.append([this, note, stepLayout, stepRows] {
        const std::optional<QString> text =
            deepSeekDirectoryNote(m_state.guidanceHome, HostConfiguration::defaultDeepSeekHome());
        ui::setTextIfChanged(note, text.value_or(QString()));
        // The note is hidden whenever deepSeekDirectoryNote returns nothing.
        ui::setVisibleIfChanged(note, text.has_value());
        // The step texts depend on whether the plug-in is being replaced.
        renderSteps(*stepRows, deepSeekDesktopSteps(m_state.replacingPlugin), stepLayout);
    });
    return page;
}

// Lists the existing DeepSeek connections, then three option rows that open the editor, sdk and
// advanced pages.
QWidget *DeepSeekConnectionSheet::morePage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    auto *rows = new AgentConnectionRows;
    auto *rowsDivider = new ui::Divider;
    layout->addWidget(rows);
    layout->addWidget(rowsDivider);
    layout->addWidget(option(QStringLiteral("从编辑器使用"), QStringLiteral("连接编辑器里的 DeepSeek 对话"),
                             QStringLiteral("chevron.left.forwardslash.chevron.right"),
                             DeepSeekConnectionPage::editor));
    layout->addWidget(new ui::Divider);
    layout->addWidget(option(QStringLiteral("从自己的程序使用"),
                             QStringLiteral("连接 Python 或 TypeScript 程序发起的任务"),
                             QStringLiteral("curlybraces"), DeepSeekConnectionPage::sdk));
    layout->addWidget(new ui::Divider);
    layout->addWidget(option(QStringLiteral("高级设置"),
                             QStringLiteral("管理数据目录、命令路径和历史可见范围"),
                             QStringLiteral("slider.horizontal.3"), DeepSeekConnectionPage::advanced));
    // Takes the connections of the first launcher agent whose id matches DeepSeek; with no such
    // agent the list stays empty.
    m_renderers.append([this, rows, rowsDivider] {
        QList<AgentConnectionEntry> connections;
        for (const DesktopAgent &agent : m_launcher.agents()) {
            if (agent.id == toString(Agent::deepseek)) {
                connections = agent.connections;
                break;
            }
        }
        rows->setEntries(connections, std::nullopt);
        // With no connections both the list and its divider are hidden, so the page starts at the
        // first option.
        ui::setVisibleIfChanged(rows, !connections.isEmpty());
        ui::setVisibleIfChanged(rowsDivider, !connections.isEmpty());
    });
    return page;
}

QWidget *DeepSeekConnectionSheet::editorPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);
    layout->addWidget(titledStack(QStringLiteral("1. 复制启动命令"),
                                  QStringLiteral("Veltrano 会为当前数据目录生成命令。"), 6));
    // The picker is shown here only with two or more approved homes; with one home there is
    // nothing to choose.
    QWidget *picker = homePicker();
    layout->addWidget(picker);
    auto *approvals = new QCheckBox(QStringLiteral("允许手机处理编辑器转发的审批"));
    approvals->setFont(ui::font(ui::TextStyle::body));
    approvals->setObjectName(QStringLiteral("mobileApprovals"));
    ui::addFocusRing(approvals, ui::kControlRadius);
    // The checkbox starts from the member, so the choice survives a page rebuild; only this member
    // stores it, it is not saved in the configuration.
    approvals->setChecked(m_mobileApprovals);
    connect(approvals, &QCheckBox::toggled, this, [this](bool on) { m_mobileApprovals = on; });
    layout->addWidget(approvals);
    QPushButton *copy = plainButton(QStringLiteral("复制启动命令"));
    copy->setObjectName(QStringLiteral("copyCommand"));
    connect(copy, &QPushButton::clicked, this, [this] {
        // The command is prepared for the effective home and the current approvals choice; no
        // callback handles the result.
        ui::runViewTask(m_controller.prepareDeepSeekACPCommand(selectedHome(), m_mobileApprovals));
    });
    layout->addWidget(copy, 0, Qt::AlignLeft);
    layout->addWidget(new ui::Divider);
    layout->addWidget(titledStack(
        QStringLiteral("2. 在编辑器中添加 DeepSeek"),
        QStringLiteral("进入编辑器的外部 Agent 设置，粘贴启动命令，再从编辑器启动 DeepSeek。"), 6));
    auto *state = new ui::SymbolLabel(QStringLiteral("clock"), ui::SystemColor::secondaryLabel,
                                      ui::font(ui::TextStyle::callout));
    state->setObjectName(QStringLiteral("editorState"));
    layout->addWidget(state);
    layout->addWidget(feedback(true));
    m_renderers.append([this, picker, copy, state] {
        const HostConfiguration &configuration = m_controller.configuration();
        ui::setVisibleIfChanged(picker, configuration.approvedDeepSeekHomes().size() >= 2);
        // Copying follows the same rule as the sdk page's primary button.
        ui::setEnabledIfChanged(
            copy, canChangeDeepSeekPlugin(m_controller.canStart(), configuration.deepseekEnabled,
                                          m_controller.isStopping(), m_controller.deepseekPluginBusy()));
        // The connection state line turns into a green check once the DeepSeek agent status counts
        // as connected, and shows a waiting clock otherwise.
        const bool connected = isDeepSeekEditorConnected(m_controller.agentStatus(toString(Agent::deepseek)));
        state->setSymbol(connected ? QStringLiteral("checkmark.circle") : QStringLiteral("clock"));
        state->setColor(connected ? ui::SystemColor::green : ui::SystemColor::secondaryLabel);
        state->setText(connected ? QStringLiteral("编辑器已连接") : QStringLiteral("等待编辑器连接"));
    });
    return page;
}

QWidget *DeepSeekConnectionSheet::sdkPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);

    auto *runtime = new QWidget;
    auto *runtimeLayout = new QVBoxLayout(runtime);
    runtimeLayout->setContentsMargins(0, 0, 0, 0);
    runtimeLayout->setSpacing(7);
    runtimeLayout->addWidget(textLabel(QStringLiteral("程序使用的运行方式"), ui::TextStyle::headline));
    auto *segments = new QWidget;
    segments->setAccessibleName(QStringLiteral("程序使用的运行方式"));
    QHBoxLayout *segmentLayout = row(segments, 0);
    // QButtonGroup is exclusive by default, so checking one segment unchecks the other.
    auto *group = new QButtonGroup(segments);
    const QList<std::pair<QString, DeepSeekProfile>> choices{
        {QStringLiteral("SDK"), DeepSeekProfile::sdk},
        {QStringLiteral("SDK Minimal"), DeepSeekProfile::sdkMinimal}};
    for (const auto &[title, profile] : choices) {
        QPushButton *segment = plainButton(title);
        segment->setObjectName(QStringLiteral("runtime:") + toString(profile));
        segment->setCheckable(true);
        ui::markChoice(segment);
        // The initial check comes from m_sdk, so the choice survives a page rebuild.
        segment->setChecked(m_sdk == profile);
        // The two segments read as one control: square where they meet.
        segment->setStyleSheet(segment->styleSheet() +
                               (profile == DeepSeekProfile::sdk
                                    ? QStringLiteral("QPushButton { border-top-right-radius: 0; "
                                                     "border-bottom-right-radius: 0; }")
                                    : QStringLiteral("QPushButton { border-top-left-radius: 0; "
                                                     "border-bottom-left-radius: 0; }")));
        group->addButton(segment);
        segmentLayout->addWidget(segment);
        // Only the member and the hint change on a click; the plug-in is changed only by the
        // primary button.
        connect(segment, &QPushButton::clicked, this, [this, profile] {
            m_sdk = profile;
            m_scheduler->request();
        });
    }
    segmentLayout->addStretch();
    runtimeLayout->addWidget(segments);
    layout->addWidget(runtime);

    auto *directory = new QWidget;
    auto *directoryLayout = new QVBoxLayout(directory);
    directoryLayout->setContentsMargins(0, 0, 0, 0);
    directoryLayout->setSpacing(7);
    directoryLayout->addWidget(
        textLabel(QStringLiteral("程序使用的数据目录（DSH_HOME）"), ui::TextStyle::headline));
    auto *pickerRow = new QWidget;
    QHBoxLayout *pickerLayout = row(pickerRow, 10);
    // Unlike the editor page, this picker is always in the row, showing the single label when one
    // home is approved.
    pickerLayout->addWidget(homePicker(), 1);
    QPushButton *choose = plainButton(QStringLiteral("选择…"));
    connect(choose, &QPushButton::clicked, this, &DeepSeekConnectionSheet::chooseHome);
    pickerLayout->addWidget(choose);
    directoryLayout->addWidget(pickerRow);
    QLabel *hint = textLabel({}, ui::TextStyle::callout, ui::SystemColor::secondaryLabel);
    hint->setObjectName(QStringLiteral("sdkHint"));
    directoryLayout->addWidget(hint);
    layout->addWidget(directory);
    layout->addWidget(new ui::Divider);
    layout->addWidget(
        textLabel(QStringLiteral("连接准备好后，重新运行你的程序即可。正在运行的任务可以先完成。"),
                  ui::TextStyle::callout, ui::SystemColor::secondaryLabel));
    layout->addWidget(feedback(true));
    // The hint text follows the chosen profile.
    m_renderers.append([this, hint] { ui::setTextIfChanged(hint, deepSeekSdkHint(m_sdk)); });
    return page;
}

// Three sections: approved data homes with remove and add, the DeepSeek command path with a reset
// to automatic lookup, and the history visibility toggle.
QWidget *DeepSeekConnectionSheet::advancedPage()
{
    auto *page = new QWidget;
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(14);

    auto *homes = new QWidget;
    auto *homesLayout = new QVBoxLayout(homes);
    homesLayout->setContentsMargins(0, 0, 0, 0);
    homesLayout->setSpacing(7);
    homesLayout->addWidget(textLabel(QStringLiteral("允许的数据目录"), ui::TextStyle::headline));
    auto *homesRow = new QWidget;
    QHBoxLayout *homesRowLayout = row(homesRow, 10);
    homesRowLayout->addWidget(homePicker(), 1);
    QPushButton *remove = plainButton(QStringLiteral("移除授权"));
    remove->setObjectName(QStringLiteral("removeHome"));
    // Removes the effective home, which is the one currently shown in the picker.
    connect(remove, &QPushButton::clicked, this, [this] { m_controller.removeDeepSeekHome(selectedHome()); });
    QPushButton *add = plainButton(QStringLiteral("添加目录…"));
    connect(add, &QPushButton::clicked, this, &DeepSeekConnectionSheet::chooseHome);
    homesRowLayout->addWidget(remove);
    homesRowLayout->addWidget(add);
    homesLayout->addWidget(homesRow);
    layout->addWidget(homes);
    layout->addWidget(new ui::Divider);

    auto *binary = new QWidget;
    QHBoxLayout *binaryLayout = row(binary, 10);
    auto *binaryText = new QVBoxLayout;
    binaryText->setSpacing(5);
    binaryText->addWidget(textLabel(QStringLiteral("DeepSeek 命令"), ui::TextStyle::headline));
    auto *path = new ui::MiddleElidedLabel(2);
    path->setFont(ui::font(ui::TextStyle::callout));
    ui::tintText(path, ui::SystemColor::secondaryLabel);
    path->setObjectName(QStringLiteral("binaryPath"));
    binaryText->addWidget(path);
    binaryLayout->addLayout(binaryText, 1);
    QPushButton *automatic = plainButton(QStringLiteral("恢复自动查找"));
    automatic->setObjectName(QStringLiteral("automaticBinary"));
    // Passing no path turns the automatic lookup back on.
    connect(automatic, &QPushButton::clicked, this, [this] { m_controller.setDeepSeekBinary(std::nullopt); });
    QPushButton *choose = plainButton(QStringLiteral("选择路径…"));
    connect(choose, &QPushButton::clicked, this, &DeepSeekConnectionSheet::chooseBinary);
    binaryLayout->addWidget(automatic);
    binaryLayout->addWidget(choose);
    layout->addWidget(binary);
    layout->addWidget(new ui::Divider);

    auto *history = new QWidget;
    QHBoxLayout *historyLayout = row(history, 10);
    historyLayout->addWidget(titledStack(QStringLiteral("在手机查看其他项目的历史"),
                                         QStringLiteral("仅允许查看，操作权限仍由共享项目决定。"), 5),
                             1);
    auto *toggle = new QCheckBox;
    toggle->setObjectName(QStringLiteral("history"));
    toggle->setAccessibleName(QStringLiteral("在手机查看其他项目的历史"));
    ui::addFocusRing(toggle, ui::kControlRadius);
    // Only the user's click saves; the shown value always follows the saved configuration.
    connect(toggle, &QCheckBox::clicked, this, [this](bool include) {
        m_controller.setDeepSeekHistory(include);
        m_scheduler->request();
    });
    historyLayout->addWidget(toggle);
    layout->addWidget(history);
    layout->addWidget(feedback(true));

    m_renderers.append([this, remove, path, automatic, toggle] {
        const HostConfiguration &configuration = m_controller.configuration();
        // Remove is shown only with two or more homes, so this page never offers to remove the
        // last one.
        ui::setVisibleIfChanged(remove, configuration.approvedDeepSeekHomes().size() >= 2);
        // Without a configured path the label shows the automatic lookup text, and the reset
        // button is hidden because there is nothing to reset.
        path->setFullText(configuration.deepseekBin.value_or(QStringLiteral("自动查找 dsh")));
        ui::setVisibleIfChanged(automatic, configuration.deepseekBin.has_value());
        // setChecked does not emit clicked, so bringing the box in line with the configuration
        // never saves again.
        if (toggle->isChecked() != configuration.includeDeepSeekHistory)
            toggle->setChecked(configuration.includeDeepSeekHistory);
    });
    return page;
}

// Asks for a directory. A cancelled dialog changes nothing; a chosen one is approved and becomes
// the selected home.
void DeepSeekConnectionSheet::chooseHome()
{
    m_chooser.choose(this,
                     {ui::FileChoice::Kind::directory, QStringLiteral("允许手机连接"),
                      QStringLiteral("选择 DeepSeek Harness 使用的数据目录")},
                     [this](const std::optional<QString> &chosen) {
                         if (!chosen)
                             return;
                         m_controller.addDeepSeekHome(*chosen);
                         // Select what was stored: the resolved, standardized path.
                         const QString resolved = QFileInfo(*chosen).canonicalFilePath();
                         // canonicalFilePath is empty for a path that does not exist, so the raw
                         // choice is cleaned instead; for example "/data/x/../y/" becomes
                         // "/data/y".
                         m_home = QDir::cleanPath(resolved.isEmpty() ? *chosen : resolved);
                         m_scheduler->request();
                     });
}

// Asks for a file; a cancelled dialog leaves the configured command as it was.
void DeepSeekConnectionSheet::chooseBinary()
{
    m_chooser.choose(this,
                     {ui::FileChoice::Kind::file, QStringLiteral("选择命令"),
                      QStringLiteral("选择 DeepSeek Harness 的 dsh 命令")},
                     [this](const std::optional<QString> &chosen) {
                         if (chosen)
                             m_controller.setDeepSeekBinary(*chosen);
                     });
}

} // namespace veltrano
