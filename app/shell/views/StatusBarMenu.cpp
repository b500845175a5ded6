#include "StatusBarMenu.h"

#include "app/host/HostController.h"
#include "app/shell/core/AgentLaunchController.h"
#include "ui/BrandIcon.h"
#include "ui/Colors.h"
#include "ui/Icons.h"
#include "ui/WidgetUpdates.h"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QMenu>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSystemTrayIcon>

namespace veltrano {

namespace {

constexpr int kDotImagePoints = 15;
constexpr int kDotPoints = 7;

// A symbol drawn like the menu's text, as template images are.
QIcon symbolIcon(const QString &symbol, const QMenu &menu)
{
    return ui::Icons::icon(symbol, ui::systemColor(ui::SystemColor::label, &menu));
}

// A title from outside the program, shown as text: "&" would otherwise mark a mnemonic, and a tab
// would move the rest into the shortcut column.
QString plainActionText(QString text)
{
    return text.replace(u'&', QStringLiteral("&&")).replace(u'\t', u' ');
}

// The state item is disabled, yet its dot keeps its colour (Qt would grey it).
QIcon dotIcon(const QImage &image)
{
    const QPixmap pixmap = QPixmap::fromImage(image);
    QIcon icon;
    icon.addPixmap(pixmap, QIcon::Normal);
    icon.addPixmap(pixmap, QIcon::Disabled);
    return icon;
}

// The tray needs some image to show the item at all: without the artwork, a transparent one.
QIcon trayImage()
{
    const qreal ratio = qGuiApp->devicePixelRatio();
    if (auto image = ui::BrandIcon::menuBarImage())
        return QIcon(QPixmap::fromImage(*image));
    QImage empty(qRound(18 * ratio), qRound(18 * ratio), QImage::Format_ARGB32_Premultiplied);
    empty.setDevicePixelRatio(ratio);
    empty.fill(Qt::transparent);
    return QIcon(QPixmap::fromImage(empty));
}

} // namespace

QColor StatusBarMenu::colour(StatusDotColour dot, const QPalette &palette)
{
    const ui::Appearance appearance = ui::appearanceOf(palette);
    switch (dot) {
    case StatusDotColour::secondaryLabel: return ui::systemColor(ui::SystemColor::secondaryLabel, appearance);
    case StatusDotColour::orange: return ui::systemColor(ui::SystemColor::orange, appearance);
    case StatusDotColour::green: return ui::systemColor(ui::SystemColor::green, appearance);
    case StatusDotColour::red: return ui::systemColor(ui::SystemColor::red, appearance);
    }
    return {};
}

QImage StatusBarMenu::dotImage(const QColor &colour, qreal devicePixelRatio)
{
    const int pixels = qRound(kDotImagePoints * devicePixelRatio);
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(devicePixelRatio);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    const qreal inset = (kDotImagePoints - kDotPoints) / 2.0;
    painter.drawEllipse(QRectF(inset, inset, kDotPoints, kDotPoints));
    return image;
}

void StatusBarMenu::showError(QAction &item, const std::optional<StatusMenuError> &error)
{
    item.setVisible(error.has_value());
    item.setText(error ? plainActionText(error->title) : QString());
    item.setToolTip(error ? ui::plainToolTip(error->toolTip) : QString());
}

StatusBarMenu::StatusBarMenu(HostController &controller, AgentLaunchController &launcher,
                             std::function<void()> openMainWindow, std::function<void()> quit,
                             QObject *parent)
    : QObject(parent), m_controller(controller), m_launcher(launcher),
      m_openMainWindow(std::move(openMainWindow)), m_quit(std::move(quit)), m_menu(std::make_unique<QMenu>()),
      m_trayIcon(std::make_unique<QSystemTrayIcon>())
{
    m_menu->setToolTipsVisible(true);
    m_stateAction = m_menu->addAction(QString());
    m_stateAction->setEnabled(false);
    m_menu->addSeparator();
    m_openAction = m_menu->addAction(QStringLiteral("打开主窗口"));
    connect(m_openAction, &QAction::triggered, this, &StatusBarMenu::showMainWindow);
    m_errorAction = m_menu->addAction(QString());
    m_errorAction->setEnabled(false);
    m_menu->addSeparator();
    m_quitAction = m_menu->addAction(QStringLiteral("退出 Veltrano"));
    connect(m_quitAction, &QAction::triggered, this, [this] {
        if (m_quit)
            m_quit();
    });
    render(false);
    connect(m_menu.get(), &QMenu::aboutToShow, this, [this] { render(true); });

    m_trayIcon->setContextMenu(m_menu.get());
    m_trayIcon->setIcon(trayImage());
    // A click opens the menu too, as on a desktop whose status bar has only menus.
    connect(m_trayIcon.get(), &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) {
                if (reason == QSystemTrayIcon::Trigger)
                    m_menu->popup(QCursor::pos());
            });
    m_trayIcon->show();

    connect(&m_controller, &HostController::changed, this, [this] { render(false); });
    connect(&m_launcher, &AgentLaunchController::changed, this, [this] { render(false); });
}

StatusBarMenu::~StatusBarMenu() = default;

StatusMenuModel StatusBarMenu::model() const
{
    return StatusMenuModel::build(m_controller.connection(), m_controller.isPaused(), m_launcher.error(),
                                  m_controller.problem());
}

void StatusBarMenu::showMainWindow()
{
    if (m_openMainWindow)
        m_openMainWindow();
}

void StatusBarMenu::render(bool always)
{
    StatusMenuModel next = model();
    if (!always && m_shown && *m_shown == next)
        return;
    m_stateAction->setText(next.stateTitle);
    m_stateAction->setIcon(
        dotIcon(dotImage(colour(next.dotColour, m_menu->palette()), m_menu->devicePixelRatioF())));
    showError(*m_errorAction, next.error);
    m_trayIcon->setToolTip(next.accessibilityLabel);
    if (always) {
        // Tinted to the palette of the moment, and drawn only when the menu opens: the start of the
        // application loads no icon theme or image engine for them.
        m_openAction->setIcon(symbolIcon(QStringLiteral("rectangle.split.2x1"), *m_menu));
        m_quitAction->setIcon(symbolIcon(QStringLiteral("power"), *m_menu));
    }
    m_shown = std::move(next);
}

} // namespace veltrano
