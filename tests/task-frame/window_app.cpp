// A small accessible application for the capture tests: one window per argument
// "title|class|width|height|x|y|rrggbb|flags" (flags: labels=N, password, focused, above; "focused"
// gives the password field the keyboard focus, N labels come before it). Prints "ready" and the
// window ids once every focused field has the focus, then runs until its standard input closes.
#include <QApplication>
#include <QLabel>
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
    QLineEdit *focusedField = nullptr;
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
        auto *layout = new QVBoxLayout(window.get());
        for (const QString &flag : flags) {
            if (!flag.startsWith(QLatin1String("labels=")))
                continue;
            for (int i = 0, count = flag.mid(7).toInt(); i < count; ++i)
                layout->addWidget(new QLabel(QStringLiteral("Label %1").arg(i + 1), window.get()));
        }
        if (flags.contains(QLatin1String("password"))) {
            auto *field = new QLineEdit(window.get());
            field->setEchoMode(QLineEdit::Password);
            field->setFocusPolicy(flags.contains(QLatin1String("focused")) ? Qt::StrongFocus : Qt::NoFocus);
            layout->addWidget(field);
            if (flags.contains(QLatin1String("focused")))
                focusedField = field;
        }
        if (flags.contains(QLatin1String("above")))
            window->setWindowFlag(Qt::WindowStaysOnTopHint);
        window->show();
        const QByteArray windowClass = parts[1].toUtf8();
        const QByteArray value = windowClass + '\0' + windowClass + '\0';
        xcb_change_property(x11->connection(), XCB_PROP_MODE_REPLACE, xcb_window_t(window->winId()),
                            XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8, quint32(value.size()), value.constData());
        windows.push_back(std::move(window));
    }
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &application, [&] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            application.quit();
    });
    if (focusedField) {
        focusedField->window()->activateWindow();
        focusedField->setFocus();
    }
    // Ready once the windows are drawn and the field (when asked for) holds the focus.
    QTimer ready;
    ready.setInterval(50);
    QTimer::singleShot(300, &ready, qOverload<>(&QTimer::start));
    QObject::connect(&ready, &QTimer::timeout, &application, [&] {
        if (focusedField && !focusedField->hasFocus()) {
            focusedField->window()->activateWindow();
            focusedField->setFocus();
            return;
        }
        ready.stop();
        xcb_flush(x11->connection());
        std::printf("ready");
        for (const auto &window : windows)
            std::printf(" %llu", static_cast<unsigned long long>(window->winId()));
        std::printf("\n");
        std::fflush(stdout);
    });
    return application.exec();
}
