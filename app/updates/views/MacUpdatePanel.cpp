/*
 * Shows the update state in one set of widgets built once, whose texts and visibility each render
 * recomputes. A RenderScheduler runs render() when the source emits changed; render() maps the
 * source's snapshot through UpdatePanelState::of for this presentation and keeps the result in
 * m_shown. The buttons ask the source to check or download, or call the owner's actions, and their
 * handlers read m_shown, so they act on the state last drawn rather than on a fresh snapshot.
 */
#include "app/updates/views/MacUpdatePanel.h"

#include "ui/Accessibility.h"
#include "ui/ActivityIndicator.h"
#include "ui/ButtonStyles.h"
#include "ui/Colors.h"
#include "ui/Controls.h"
#include "ui/IconTile.h"
#include "ui/RenderScheduler.h"
#include "ui/Reveal.h"
#include "ui/TextStyle.h"
#include "ui/Tint.h"
#include "ui/WidgetUpdates.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltrano {

namespace {

using Content = UpdatePanelState::Content;

// Resolution of the progress bar: a fraction of 0.4567 becomes 456 of 1000.
constexpr int kProgressSteps = 1000;

// Labels default to body text; the title and release lines pass their own system fonts.
QLabel *textLabel(const QString &name, const QFont &font = ui::font(ui::TextStyle::body))
{
    auto *label = ui::plainLabel();
    label->setObjectName(name);
    label->setFont(font);
    return label;
}

QLabel *wrappingLabel(const QString &name)
{
    auto *label = textLabel(name);
    label->setWordWrap(true);
    return label;
}

// Buttons are made without text; render() or build() sets it.
QPushButton *button(const QString &name, QWidget *parent)
{
    auto *result = new QPushButton(parent);
    result->setObjectName(name);
    ui::makeBordered(result);
    return result;
}

} // namespace

MacUpdatePanel::MacUpdatePanel(UpdatePanelSource &source, Presentation presentation, Actions actions,
                               QWidget *parent)
    : QWidget(parent), m_source(source), m_presentation(presentation), m_actions(std::move(actions))
{
    // build() must come before the scheduler, because render() writes to every widget it creates;
    // renderNow() then draws the current state already in the constructor.
    setObjectName(QStringLiteral("updatePanel"));
    build();
    m_scheduler = new ui::RenderScheduler(this, [this] { render(); });
    m_scheduler->watch(&m_source, &UpdatePanelSource::changed);
    m_scheduler->renderNow();
}

void MacUpdatePanel::build()
{
    // Widgets are stacked top-aligned in one column; which of them show is left to render().
    auto *column = new QVBoxLayout(this);
    // No margins of its own: the window's card and the sheet give it its 20 pt padding.
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);
    column->setAlignment(Qt::AlignTop);

    auto *header = new QHBoxLayout;
    header->setSpacing(14);
    header->addWidget(
        new ui::IconTile(QStringLiteral("arrow.down.to.line"), ui::SystemColor::blue, 42, this));
    m_title = textLabel(QStringLiteral("title"), ui::systemFont(21, QFont::DemiBold));
    ui::markHeading(m_title);
    header->addWidget(m_title);
    header->addStretch(1);
    m_back = button(QStringLiteral("back"), this);
    // An unset back action leaves the button doing nothing.
    connect(m_back, &QPushButton::clicked, this, [this] {
        if (m_actions.back)
            m_actions.back();
    });
    header->addWidget(m_back);
    column->addLayout(header);

    column->addWidget(new ui::Divider(0, this));

    m_requiredNotice = textLabel(QStringLiteral("requiredNotice"));
    m_requiredNotice->setText(QStringLiteral("请更新后继续使用。"));
    ui::tintText(m_requiredNotice, ui::SystemColor::secondaryLabel);
    column->addWidget(m_requiredNotice);

    m_version = textLabel(QStringLiteral("version"));
    ui::tintText(m_version, ui::SystemColor::secondaryLabel);
    column->addWidget(m_version);

    m_release = textLabel(QStringLiteral("release"), ui::systemFont(18, QFont::DemiBold));
    column->addWidget(m_release);

    m_checking = new QWidget(this);
    m_checking->setObjectName(QStringLiteral("checking"));
    auto *checkingRow = new QHBoxLayout(m_checking);
    checkingRow->setContentsMargins(0, 0, 0, 0);
    checkingRow->addWidget(new ui::ActivityIndicator(ui::ActivityIndicator::kSmall, m_checking));
    checkingRow->addWidget(ui::plainLabel(QStringLiteral("正在检查…"), m_checking));
    checkingRow->addStretch(1);
    column->addWidget(m_checking);

    m_current = textLabel(QStringLiteral("current"));
    m_current->setText(QStringLiteral("当前没有可用更新。"));
    column->addWidget(m_current);

    m_failure = wrappingLabel(QStringLiteral("failure"));
    ui::tintText(m_failure, ui::SystemColor::red);
    column->addWidget(m_failure);

    m_download = button(QStringLiteral("download"), this);
    ui::makeProminent(m_download);
    connect(m_download, &QPushButton::clicked, this, [this] {
        // The release comes from the state last rendered; before any render, or when that state
        // offers no release, the click does nothing.
        if (m_shown && m_shown->downloadRelease)
            m_source.download(*m_shown->downloadRelease);
    });
    column->addWidget(m_download, 0, Qt::AlignLeft);

    m_progressBox = new QWidget(this);
    m_progressBox->setObjectName(QStringLiteral("progressBox"));
    auto *progressColumn = new QVBoxLayout(m_progressBox);
    progressColumn->setContentsMargins(0, 0, 0, 0);
    progressColumn->setSpacing(6);
    m_progressLabel = textLabel(QStringLiteral("progressLabel"));
    progressColumn->addWidget(m_progressLabel);
    m_progress = new QProgressBar(m_progressBox);
    m_progress->setObjectName(QStringLiteral("progress"));
    // The range matches kProgressSteps so render() can set the value in thousandths.
    m_progress->setRange(0, kProgressSteps);
    m_progress->setTextVisible(false);
    m_progress->setFixedHeight(6);
    progressColumn->addWidget(m_progress);
    column->addWidget(m_progressBox);

    m_downloaded = new QWidget(this);
    m_downloaded->setObjectName(QStringLiteral("downloaded"));
    auto *downloadedColumn = new QVBoxLayout(m_downloaded);
    downloadedColumn->setContentsMargins(0, 0, 0, 0);
    downloadedColumn->setSpacing(16);
    auto *instructions = wrappingLabel(QStringLiteral("instructions"));
    instructions->setText(
        QStringLiteral("安装包已保存到“下载”。解压后退出 Veltrano，将新版拖到“应用程序”并替换原应用。"));
    downloadedColumn->addWidget(instructions);
    auto *downloadedButtons = new QHBoxLayout;
    m_reveal = button(QStringLiteral("reveal"), m_downloaded);
    m_reveal->setText(QStringLiteral("在访达中显示"));
    ui::makeProminent(m_reveal);
    connect(m_reveal, &QPushButton::clicked, this, [this] {
        // Ignored unless the shown state is downloaded, so a click arriving after the state moved
        // on reveals nothing; a supplied reveal action replaces the default file manager reveal.
        if (!m_shown || m_shown->content != Content::downloaded)
            return;
        if (m_actions.reveal)
            m_actions.reveal(m_shown->package);
        else
            revealPackage(m_shown->package);
    });
    m_quit = button(QStringLiteral("quit"), m_downloaded);
    m_quit->setText(QStringLiteral("退出 Veltrano"));
    connect(m_quit, &QPushButton::clicked, this, [this] {
        if (m_actions.quit)
            m_actions.quit();
    });
    downloadedButtons->addWidget(m_reveal);
    downloadedButtons->addWidget(m_quit);
    downloadedButtons->addStretch(1);
    downloadedColumn->addLayout(downloadedButtons);
    column->addWidget(m_downloaded);

    // Both check buttons share this call, which tells the source whether this panel's presentation
    // is manual.
    const auto check = [this] { m_source.check(m_presentation == Presentation::manual); };
    m_check = button(QStringLiteral("check"), this);
    connect(m_check, &QPushButton::clicked, this, check);
    column->addWidget(m_check, 0, Qt::AlignLeft);

    m_error = wrappingLabel(QStringLiteral("error"));
    ui::tintText(m_error, ui::SystemColor::red);
    column->addWidget(m_error);
    m_errorCheck = button(QStringLiteral("errorCheck"), this);
    connect(m_errorCheck, &QPushButton::clicked, this, check);
    column->addWidget(m_errorCheck, 0, Qt::AlignLeft);
}

void MacUpdatePanel::renderNow()
{
    m_scheduler->renderNow();
}

void MacUpdatePanel::render()
{
    const UpdatePanelState view = UpdatePanelState::of(m_presentation, m_source.snapshot());
    // Identical consecutive states skip all widget work.
    if (m_shown == view)
        return;
    m_shown = view;

    ui::setTextIfChanged(m_title, view.title);
    m_title->setAccessibleName(view.title);
    // The back button exists only while the state carries a back title.
    ui::setVisibleIfChanged(m_back, view.backTitle.has_value());
    ui::setTextIfChanged(m_back, view.backTitle.value_or(QString()));
    ui::setVisibleIfChanged(m_requiredNotice, view.showsRequiredNotice);
    ui::setTextIfChanged(m_version, view.versionLine);
    ui::setVisibleIfChanged(m_release, view.releaseLine.has_value());
    ui::setTextIfChanged(m_release, view.releaseLine.value_or(QString()));

    // Each content widget is visible only for its own Content value.
    ui::setVisibleIfChanged(m_checking, view.content == Content::checking);
    ui::setVisibleIfChanged(m_current, view.content == Content::current);
    ui::setVisibleIfChanged(m_failure, view.content == Content::failed);
    ui::setTextIfChanged(m_failure, view.failure);
    ui::setVisibleIfChanged(m_download, view.content == Content::download);
    ui::setTextIfChanged(m_download, view.downloadTitle);
    ui::setVisibleIfChanged(m_progressBox, view.content == Content::downloading);
    ui::setTextIfChanged(m_progressLabel, view.progressLabel);
    // The fraction is scaled to the bar's 0 to 1000 range and truncated, so 0.9999 still shows
    // 999.
    m_progress->setValue(int(view.progress * kProgressSteps));
    m_progress->setAccessibleName(view.progressLabel);
    ui::setVisibleIfChanged(m_downloaded, view.content == Content::downloaded);
    // The content check button appears with the check, current and failed contents, so a result or
    // a failure can be followed by another check.
    const bool checkInContent =
        view.content == Content::check || view.content == Content::current || view.content == Content::failed;
    ui::setVisibleIfChanged(m_check, checkInContent);
    ui::setTextIfChanged(m_check, view.checkTitle);

    // The error row is independent of content: it and its own check button show whenever the state
    // holds an error, whatever content is shown.
    ui::setVisibleIfChanged(m_error, view.error.has_value());
    ui::setTextIfChanged(m_error, view.error.value_or(QString()));
    ui::setVisibleIfChanged(m_errorCheck, view.error.has_value());
    ui::setTextIfChanged(m_errorCheck, view.checkTitle);
}

void MacUpdatePanel::revealPackage(const QUrl &package)
{
    // The default reveal shows the package's local file path in the file manager.
    ui::revealInFileManager(package.toLocalFile());
}

} // namespace veltrano
