// A small accessible application for the capture tests: one window per argument
// "title|class|width|height|x|y|rrggbb|flags" (flags: password, above). Prints "ready" and the
// window ids, then runs until its standard input closes.
#include <QApplication>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdio>
#include <memory>
#include <unistd.h>
#include <vector>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    auto *x11 = application.nativeInterface<QNativeInterface::QX11Application>();
    std::vector<std::unique_ptr<QWidget>> windows;
    for (const QString &description : application.arguments().mid(1)) {
        const QStringList parts = description.split(QLatin1Char('|'));
        if (parts.size() < 8)
            return 2;
        auto window = std::make_unique<QWidget>();
        window->setWindowTitle(parts[0]);
        window->setFixedSize(parts[2].toInt(), parts[3].toInt());
        window->move(parts[4].toInt(), parts[5].toInt());
        window->setAutoFillBackground(true);
        QPalette palette = window->palette();
        palette.setColor(QPalette::Window, QColor(QLatin1Char('#') + parts[6]));
        window->setPalette(palette);
        const QStringList flags = parts[7].split(QLatin1Char(','), Qt::SkipEmptyParts);
        if (flags.contains(QLatin1String("password"))) {
            auto *layout = new QVBoxLayout(window.get());
            auto *field = new QLineEdit(window.get());
            field->setEchoMode(QLineEdit::Password);
            field->setFocusPolicy(Qt::NoFocus);
            layout->addWidget(field);
        }
        if (flags.contains(QLatin1String("above")))
            window->setWindowFlag(Qt::WindowStaysOnTopHint);
        window->show();
        const QByteArray windowClass = parts[1].toUtf8();
        const QByteArray value = windowClass + '\0' + windowClass + '\0';
        xcb_change_property(x11->connection(), XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()), XCB_ATOM_WM_CLASS,
                            XCB_ATOM_STRING, 8, quint32(value.size()), value.constData());
        windows.push_back(std::move(window));
    }
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            application.quit();
    });
    QTimer::singleShot(300, &application, [&] {
        xcb_flush(x11->connection());
        std::printf("ready");
        for (const auto &window : windows)
            std::printf(" %llu", static_cast<unsigned long long>(window->winId()));
        std::printf("\n");
        std::fflush(stdout);
    });
    return application.exec();
}
