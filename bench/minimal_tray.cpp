// The smallest tray program that does what Veltrano's tray does at rest, for bench_app to compare
// with: a tray icon with a three-item menu and a 650 ms timer that reads and parses a small JSON file.
//   minimal_tray <status.json>
#include <QApplication>
#include <QFile>
#include <QJsonDocument>
#include <QMenu>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

#include <csignal>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    const QString status = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();

    QMenu menu;
    menu.addAction(QStringLiteral("服务已连接"))->setEnabled(false);
    menu.addSeparator();
    menu.addAction(QStringLiteral("打开主窗口"));
    menu.addSeparator();
    QObject::connect(menu.addAction(QStringLiteral("退出")), &QAction::triggered, &app, &QApplication::quit);
    QPixmap image(18, 18);
    image.fill(Qt::darkCyan);
    QSystemTrayIcon tray{QIcon(image)};
    tray.setContextMenu(&menu);
    tray.show();

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&status] {
        QFile file(status);
        if (file.open(QIODevice::ReadOnly))
            (void)QJsonDocument::fromJson(file.readAll());
    });
    poll.start(650);
    std::signal(SIGTERM, [](int) { std::_Exit(0); });
    return QApplication::exec();
}
