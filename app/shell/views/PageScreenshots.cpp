/*
 * Walks every window page in turn to save screenshots, driven by one single-shot timer. The
 * constructor creates the folder, selects the first page and starts the timer. Each timeout grabs
 * the window into a PNG, then selects the next page and restarts the timer. After the last page
 * the timer is not restarted, so the walk simply stops.
 */
#include "app/shell/views/PageScreenshots.h"

#include "app/window/core/MainWindowNavigation.h"
#include "platform/Logging.h"

#include <QDir>
#include <QPixmap>

namespace veltrano {

VELTRANO_LOGGING_CATEGORY(pageScreenshotsLog, "veltrano.shell.screenshots")

namespace {

// How long each page is given after it is selected before the window is grabbed: 1.5 seconds.
constexpr int kSettleMilliseconds = 1500;

} // namespace

// The connection page is saved as "devices", giving "run-page-devices.png". A value outside the
// enum yields an empty name.
QString PageScreenshots::fileName(WindowPage page)
{
    switch (page) {
    case WindowPage::account: return QStringLiteral("account");
    case WindowPage::connection: return QStringLiteral("devices");
    case WindowPage::agents: return QStringLiteral("agents");
    case WindowPage::projects: return QStringLiteral("projects");
    case WindowPage::settings: return QStringLiteral("settings");
    case WindowPage::about: return QStringLiteral("about");
    }
    return {};
}

PageScreenshots::PageScreenshots(QWidget *window, MainWindowNavigation &navigation, QString directory,
                                 QObject *parent)
    : QObject(parent), m_window(window), m_navigation(navigation), m_directory(std::move(directory))
{
    // mkpath also creates missing parent folders. Its result is not checked; a folder that cannot
    // be made only shows up later as save warnings.
    QDir().mkpath(m_directory);
    m_settle.setSingleShot(true);
    m_settle.setInterval(kSettleMilliseconds);
    connect(&m_settle, &QTimer::timeout, this, &PageScreenshots::next);
    // first() requires allWindowPages() to be non-empty.
    m_navigation.setPage(allWindowPages().first());
    m_settle.start();
}

void PageScreenshots::next()
{
    const QList<WindowPage> &pages = allWindowPages();
    // If the window has been destroyed, the QPointer reads null and the walk stops with no further
    // pages.
    if (!m_window || m_index >= pages.size())
        return;
    const QString file =
        m_directory + QStringLiteral("/run-page-") + fileName(pages.at(m_index)) + QStringLiteral(".png");
    // The format follows the ".png" suffix. A failed save is only logged, and the walk goes on to
    // the next page.
    if (!m_window->grab().save(file))
        qCWarning(pageScreenshotsLog) << "could not save" << file;
    if (++m_index < pages.size()) {
        m_navigation.setPage(pages.at(m_index));
        m_settle.start();
    }
}

} // namespace veltrano
