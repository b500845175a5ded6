/*
 * A top-level window that hosts one swappable content widget and keeps its position and size in
 * user defaults as "x y width height" text. Moves and resizes restart a short single-shot timer,
 * so a drag writes once after it settles; hiding or closing writes at once. On construction the
 * window is centred on the primary screen, then a saved frame replaces that if it still lies on a
 * screen.
 */
#include "MainWindow.h"

#include "platform/UserDefaults.h"

#include <QAction>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QKeySequence>
#include <QScreen>
#include <QStringList>
#include <QVBoxLayout>

namespace veltrano {

namespace {

// Quiet period after the last move or resize before the frame is written.
constexpr std::chrono::milliseconds kSaveDelay{400};

QAction *shortcut(QWidget *window, const QString &title, QKeySequence keys)
{
    auto *action = new QAction(title, window);
    action->setShortcut(keys);
    // Only while this window is active, so the keys do not act in other windows.
    action->setShortcutContext(Qt::WindowShortcut);
    window->addAction(action);
    return action;
}

} // namespace

MainWindow::MainWindow(UserDefaults &defaults, QWidget *parent)
    : QWidget(parent, Qt::Window), m_defaults(defaults), m_layout(new QVBoxLayout(this))
{
    setWindowTitle(QStringLiteral("Veltrano"));
    setObjectName(QStringLiteral("VeltranoMainWindow"));
    m_layout->setContentsMargins(0, 0, 0, 0);
    // A placeholder so there is content from the start; Application swaps in the real view.
    setContentWidget(new QWidget);
    setMinimumSize(kMinimumSize);
    resize(kInitialSize);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect centred(QPoint(), kInitialSize);
        centred.moveCenter(screen->availableGeometry().center());
        move(centred.topLeft());
    }
    // After centring, so that a frame saved by an earlier run wins.
    restoreFrame();

    connect(shortcut(this, QStringLiteral("关闭窗口"), QKeySequence(Qt::CTRL | Qt::Key_W)),
            &QAction::triggered, this, &QWidget::close);
    connect(shortcut(this, QStringLiteral("退出 Veltrano"), QKeySequence(Qt::CTRL | Qt::Key_Q)),
            &QAction::triggered, this, &MainWindow::quitRequested);

    m_saveFrame.setSingleShot(true);
    m_saveFrame.setInterval(kSaveDelay);
    connect(&m_saveFrame, &QTimer::timeout, this, &MainWindow::saveFrame);
}

MainWindow::~MainWindow() = default;

void MainWindow::setContentWidget(QWidget *content)
{
    if (m_content == content)
        return;
    // The old content is deleted later rather than at once, so it can finish handling an event in
    // progress.
    if (m_content)
        m_content->deleteLater();
    m_content = content;
    m_layout->addWidget(content);
}

void MainWindow::showFront()
{
    // Clears only the minimized bit, keeping a maximized state.
    if (isMinimized())
        setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
    raise();
    activateWindow();
}

QString MainWindow::frameText(const QRect &frame)
{
    return QStringLiteral("%1 %2 %3 %4").arg(frame.x()).arg(frame.y()).arg(frame.width()).arg(frame.height());
}

std::optional<QRect> MainWindow::frameFromText(const QString &text)
{
    // For example "10 20 800 600" gives QRect(10, 20, 800, 600); extra spaces are skipped, while
    // three or five fields or a non-number give none.
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 4)
        return std::nullopt;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].toInt(&ok);
        if (!ok)
            return std::nullopt;
    }
    // Zero or negative sizes are rejected; a negative position stays allowed for screens left of
    // or above the primary one.
    if (values[2] <= 0 || values[3] <= 0)
        return std::nullopt;
    return QRect(values[0], values[1], values[2], values[3]);
}

void MainWindow::restoreFrame()
{
    const auto text = m_defaults.stringValue(QLatin1String(kFrameKey));
    const auto frame = text ? frameFromText(*text) : std::nullopt;
    if (!frame)
        return;
    // A frame on a screen that is gone would leave the window out of reach.
    const QScreen *screen = QGuiApplication::screenAt(frame->center());
    // Tested at the frame's centre, so a window partly off-screen still restores.
    if (!screen)
        return;
    // A saved size below the minimum is grown to it.
    const QSize size = frame->size().expandedTo(kMinimumSize);
    resize(size);
    move(frame->topLeft());
}

void MainWindow::saveFrame()
{
    m_saveFrame.stop();
    // Only a normal frame is kept, so restoring never brings back a maximized or full-screen size.
    if (isMinimized() || isMaximized() || isFullScreen())
        return;
    const QString text = frameText(QRect(pos(), size()));
    // Writes only when the text changed.
    if (m_defaults.stringValue(QLatin1String(kFrameKey)) != text)
        m_defaults.setString(QLatin1String(kFrameKey), text);
}

void MainWindow::closeEvent(QCloseEvent *event)
{
    saveFrame();
    // Not deleted on close: the window is hidden and shown again with its state.
    event->accept();
}

void MainWindow::hideEvent(QHideEvent *event)
{
    saveFrame();
    QWidget::hideEvent(event);
}

void MainWindow::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    // A hidden window starts no timer; hiding has already saved.
    if (isVisible())
        m_saveFrame.start();
}

void MainWindow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (isVisible())
        m_saveFrame.start();
}

} // namespace veltrano
