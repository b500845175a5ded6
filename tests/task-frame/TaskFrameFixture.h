#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

struct xcb_connection_t;

namespace veltrano::test {

// A private X server, accessibility bus and window list for the capture tool: the tests set the
// stacking list on the root themselves (there is no window manager) and must not meet other
// tests' windows.
class TaskFrameFixture {
public:
    // `serverArguments` go to Xvfb after the fixture's own (for example "-extension MIT-SHM").
    explicit TaskFrameFixture(const QStringList &serverArguments = {});
    ~TaskFrameFixture();

    bool start(QString *problem);
    QProcessEnvironment environment() const { return m_environment; }
    xcb_connection_t *connection() const { return m_connection; }

    struct Application {
        std::unique_ptr<QProcess> process;
        std::vector<quint32> windows;
        qint32 pid = 0;
    };
    // Starts the window application (optionally as the executable of a bundle) with the given
    // window descriptions and waits until its windows and accessibility tree exist.
    Application startApplication(const QStringList &windows, const QString &program = {});
    void stop(Application &application);
    // Sets _NET_CLIENT_LIST_STACKING, bottom to top.
    void setStacking(const std::vector<quint32> &bottomToTop);
    // A viewable top-level window that the process says is its own (_NET_WM_PID); 0 when none.
    quint32 windowOfProcess(qint64 pid) const;
    // Sends a press and release of Return to the window, as a keyboard would.
    void pressReturn(quint32 window) const;
    bool startCompositor();
    void stopCompositor();

    struct Reply {
        QByteArray out;
        QByteArray err;
        int exitCode = -1;
        bool exitedNormally = false;
        QJsonObject frame; // empty for "null"
    };
    Reply runTool(const QByteArray &input) const;
    Reply runTool(const QByteArray &input, const QProcessEnvironment &environment) const;

private:
    bool compositingSelectionOwned() const;

    QStringList m_serverArguments;
    QProcess m_server;
    QProcess m_bus;
    QProcess m_compositor;
    QProcessEnvironment m_environment;
    xcb_connection_t *m_connection = nullptr;
};

// Width, height and the colour at (x, y) of a JPEG.
struct DecodedJpeg {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    unsigned int pixel(int x, int y) const;
};
DecodedJpeg decodeJpeg(const QByteArray &jpeg);

} // namespace veltrano::test
