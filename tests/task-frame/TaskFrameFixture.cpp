/*
 * Runs a private X display for task-frame tests. Start launches Xvfb and a private session bus,
 * has the accessibility bus started, and opens an xcb connection, building the environment every
 * child gets. Test applications and the task-frame tool run as children in that environment. The
 * xcb helpers set the stacking list, find a process's window, send Return, and wait for xcompmgr
 * to redirect windows. Start must succeed before the other methods, which use m_connection and
 * m_environment. Destruction stops the compositor, closes the connection, then ends the bus and
 * the server.
 */
#include "TaskFrameFixture.h"

#include "support/TestSupport.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QTest>

#include <turbojpeg.h>
#include <xcb/composite.h>
#include <xcb/xcb.h>

#include <cstring>

namespace veltrano::test {

namespace {

// Asks the process to end, and kills it only if it is still running after 3 s; a process that is
// not running is left alone.
void end(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

// Polls in 100 ms steps until a full line is available, the timeout passes, or the process stops
// running. It answers the line trimmed, or an empty line on any of those failures.
QByteArray firstLine(QProcess &process, int timeout)
{
    // A failed start leaves the process not running, so the loop below ends at once.
    process.waitForStarted(5000);
    QElapsedTimer timer;
    timer.start();
    while (!process.canReadLine() && timer.elapsed() < timeout && process.state() == QProcess::Running)
        process.waitForReadyRead(100);
    return process.readLine().trimmed();
}

} // namespace

TaskFrameFixture::TaskFrameFixture(const QStringList &serverArguments) : m_serverArguments(serverArguments) {}

TaskFrameFixture::~TaskFrameFixture()
{
    // The compositor goes first and the connection is closed before Xvfb ends.
    stopCompositor();
    if (m_connection)
        xcb_disconnect(m_connection);
    end(m_bus);
    end(m_server);
}

// Each step fills problem and returns at the first failure; children already started are left for
// the destructor to end.
bool TaskFrameFixture::start(QString *problem)
{
    // -noreset: a server resets as its last client leaves (the accessibility bus launcher, a probe)
    // and refuses the clients that connect meanwhile.
    m_server.start(QStringLiteral("Xvfb"),
                   QStringList{QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                               QStringLiteral("0"), QStringLiteral("1600x1200x24"),
                               QStringLiteral("-nolisten"), QStringLiteral("tcp"),
                               QStringLiteral("-noreset")} +
                       m_serverArguments);
    // With -displayfd 1 Xvfb writes the display number it chose to stdout; for example, "99"
    // becomes DISPLAY ":99".
    const QByteArray display = firstLine(m_server, 10000);
    if (display.isEmpty()) {
        *problem = QStringLiteral("Xvfb did not start");
        return false;
    }
    m_environment = QProcessEnvironment::systemEnvironment();
    m_environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":") + QString::fromLatin1(display));
    // Removed so children use this display and this bus rather than the host session's.
    m_environment.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
    m_environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    m_environment.remove(QStringLiteral("XDG_SESSION_TYPE"));
    // A session bus of our own, on which at-spi-bus-launcher starts the accessibility bus for
    // this display; started before any application so that each one registers at once.
    m_bus.setProcessEnvironment(m_environment);
    m_bus.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                QStringLiteral("--print-address=1")});
    // --print-address=1 makes the daemon print its bus address as the first line on stdout.
    const QByteArray bus = firstLine(m_bus, 10000);
    if (bus.isEmpty()) {
        *problem = QStringLiteral("the session bus did not start");
        return false;
    }
    m_environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromLatin1(bus));
    QProcess launch;
    launch.setProcessEnvironment(m_environment);
    // Calling GetAddress on org.a11y.Bus brings up the accessibility bus; a failure or non-zero
    // exit is treated as no launcher.
    launch.start(QStringLiteral("dbus-send"),
                 {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                  QStringLiteral("--dest=org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                  QStringLiteral("org.a11y.Bus.GetAddress")});
    if (!launch.waitForFinished(20000) || launch.exitCode() != 0) {
        *problem = QStringLiteral("at-spi-bus-launcher did not answer");
        return false;
    }
    m_environment.insert(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"), QStringLiteral("1"));
    m_environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    // The fixture's own connection, used by the xcb helpers below. xcb_connect answers a
    // connection in an error state rather than null, so the error is checked here.
    m_connection = xcb_connect((":" + display).constData(), nullptr);
    if (const int error = xcb_connection_has_error(m_connection)) {
        *problem = QStringLiteral("cannot reach the private display :%1 (xcb error %2, Xvfb %3): %4")
                       .arg(QString::fromLatin1(display))
                       .arg(error)
                       .arg(m_server.state() == QProcess::Running ? QStringLiteral("running")
                                                                  : QStringLiteral("ended"))
                       .arg(QString::fromLocal8Bit(m_server.readAllStandardError()));
        return false;
    }
    return true;
}

TaskFrameFixture::Application TaskFrameFixture::startApplication(const QStringList &windows,
                                                                 const QString &program)
{
    Application application;
    application.process = std::make_unique<QProcess>();
    application.process->setProcessEnvironment(m_environment);
    application.process->setProcessChannelMode(QProcess::SeparateChannels);
    // Without a program the built window app runs; the windows list becomes its arguments.
    application.process->start(program.isEmpty() ? QStringLiteral(TASK_FRAME_WINDOW_APP) : program, windows);
    // The child must print "ready" followed by its window ids; for example, "ready 4194305
    // 4194310" gives two windows.
    const QByteArray line = firstLine(*application.process, 20000);
    const QList<QByteArray> words = line.split(' ');
    // On any other line the process is kept, but windows and pid are not filled in.
    if (words.value(0) != "ready")
        return application;
    for (qsizetype i = 1; i < words.size(); ++i)
        application.windows.push_back(words[i].toUInt());
    application.pid = qint32(application.process->processId());
    return application;
}

void TaskFrameFixture::stop(Application &application)
{
    if (!application.process)
        return;
    // Closing stdin comes first; only a child still running after 5 s is killed.
    application.process->closeWriteChannel();
    if (!application.process->waitForFinished(5000)) {
        application.process->kill();
        application.process->waitForFinished(3000);
    }
}

void TaskFrameFixture::setStacking(const std::vector<quint32> &bottomToTop)
{
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    const char name[] = "_NET_CLIENT_LIST_STACKING";
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, sizeof name - 1, name), nullptr);
    // Replaces the root's stacking list with the given ids as 32-bit windows, bottom first.
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, screen->root, atom->atom, XCB_ATOM_WINDOW, 32,
                        quint32(bottomToTop.size()), bottomToTop.data());
    std::free(atom);
    // A round trip for the input focus makes the server handle the change before this returns, so
    // later readers see it.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

quint32 TaskFrameFixture::windowOfProcess(qint64 pid) const
{
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    const char name[] = "_NET_WM_PID";
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, sizeof name - 1, name), nullptr);
    // If interning fails the lookup uses None, and then no child matches.
    const xcb_atom_t pidAtom = atom ? atom->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(atom);
    xcb_query_tree_reply_t *tree =
        xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, screen->root), nullptr);
    quint32 found = 0;
    // Only direct children of the root are examined, and the search stops at the first match.
    for (int i = 0; tree && i < xcb_query_tree_children_length(tree) && !found; ++i) {
        const xcb_window_t child = xcb_query_tree_children(tree)[i];
        xcb_get_window_attributes_reply_t *attributes = xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, child), nullptr);
        xcb_get_property_reply_t *property = xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, child, pidAtom, XCB_ATOM_CARDINAL, 0, 1),
            nullptr);
        // A match is viewable and has a _NET_WM_PID of exactly 4 bytes, one 32-bit value, equal to
        // pid.
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE && property &&
            xcb_get_property_value_length(property) == 4 &&
            *static_cast<const quint32 *>(xcb_get_property_value(property)) == quint32(pid))
            found = child;
        std::free(attributes);
        std::free(property);
    }
    std::free(tree);
    return found;
}

void TaskFrameFixture::pressReturn(quint32 window) const
{
    const xcb_setup_t *setup = xcb_get_setup(m_connection);
    // The number of keycodes the server has; for example, 8 through 255 gives 248.
    const int count = setup->max_keycode - setup->min_keycode + 1;
    xcb_get_keyboard_mapping_reply_t *mapping = xcb_get_keyboard_mapping_reply(
        m_connection, xcb_get_keyboard_mapping(m_connection, setup->min_keycode, quint8(count)), nullptr);
    xcb_keycode_t returnKey = 0;
    if (mapping) {
        const xcb_keysym_t *symbols = xcb_get_keyboard_mapping_keysyms(mapping);
        for (int key = 0; key < count && !returnKey; ++key) {
            for (int column = 0; column < mapping->keysyms_per_keycode; ++column) {
                // Symbols come in rows of keysyms_per_keycode per keycode; the first keycode with
                // Return in any column is used.
                if (symbols[key * mapping->keysyms_per_keycode + column] == 0xff0d) // XK_Return
                    returnKey = xcb_keycode_t(setup->min_keycode + key);
            }
        }
    }
    std::free(mapping);
    const xcb_screen_t *screen = xcb_setup_roots_iterator(setup).data;
    // A synthetic press then release is sent straight to the window with the matching event mask;
    // if no keycode carries Return, keycode 0 is sent.
    for (const quint8 type : {quint8(XCB_KEY_PRESS), quint8(XCB_KEY_RELEASE)}) {
        xcb_key_press_event_t event{};
        event.response_type = type;
        event.detail = returnKey;
        event.time = XCB_CURRENT_TIME;
        event.root = screen->root;
        event.event = window;
        event.child = XCB_WINDOW_NONE;
        event.same_screen = 1;
        const quint32 mask =
            type == XCB_KEY_PRESS ? quint32(XCB_EVENT_MASK_KEY_PRESS) : quint32(XCB_EVENT_MASK_KEY_RELEASE);
        xcb_send_event(m_connection, 0, window, mask, reinterpret_cast<const char *>(&event));
    }
    // A round trip so both events have been handled by the server before this returns.
    std::free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

bool TaskFrameFixture::startCompositor()
{
    m_compositor.setProcessEnvironment(m_environment);
    m_compositor.start(QStringLiteral("xcompmgr"), {});
    // A compositor that cannot start answers false before any probe is made.
    if (!m_compositor.waitForStarted(kChildLimitMs))
        return false;
    // The compositor claims its selection before it redirects the windows: until then a grab sees a
    // compositor but finds no off-screen pixmap. A window of our own, mapped out of sight, shows
    // when the redirection has happened: its pixmap can then be named.
    const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data;
    const xcb_window_t probe = xcb_generate_id(m_connection);
    const quint32 values[] = {1};
    // Override-redirect keeps any window manager from managing the probe; at -10,-10 and 1×1 it
    // lies outside the screen.
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, probe, screen->root, -10, -10, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(m_connection, probe);
    const bool redirected = QTest::qWaitFor(
        [&] {
            // A compositor that exited ends the wait at once; the result then reports false
            // through the state check below.
            if (m_compositor.state() != QProcess::Running)
                return true;
            const xcb_pixmap_t pixmap = xcb_generate_id(m_connection);
            xcb_generic_error_t *error = xcb_request_check(
                m_connection, xcb_composite_name_window_pixmap_checked(m_connection, probe, pixmap));
            if (error) {
                std::free(error);
                return false;
            }
            xcb_free_pixmap(m_connection, pixmap);
            // Once the pixmap can be named, the selection must also be owned. Each try frees its
            // pixmap and takes a new id.
            return compositingSelectionOwned();
        },
        kChildLimitMs);
    // The probe is destroyed whether or not the wait succeeded, and the flush sends that request.
    xcb_destroy_window(m_connection, probe);
    xcb_flush(m_connection);
    return redirected && m_compositor.state() == QProcess::Running;
}

bool TaskFrameFixture::compositingSelectionOwned() const
{
    // The compositing-manager selection for screen 0.
    const char name[] = "_NET_WM_CM_S0";
    xcb_intern_atom_reply_t *atom =
        xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, sizeof name - 1, name), nullptr);
    if (!atom)
        return false;
    const xcb_atom_t selection = atom->atom;
    std::free(atom);
    xcb_get_selection_owner_reply_t *owner = xcb_get_selection_owner_reply(
        m_connection, xcb_get_selection_owner(m_connection, selection), nullptr);
    const bool owned = owner && owner->owner != XCB_WINDOW_NONE;
    std::free(owner);
    return owned;
}

void TaskFrameFixture::stopCompositor()
{
    end(m_compositor);
}

TaskFrameFixture::Reply TaskFrameFixture::runTool(const QByteArray &input) const
{
    return runTool(input, m_environment);
}

TaskFrameFixture::Reply TaskFrameFixture::runTool(const QByteArray &input,
                                                  const QProcessEnvironment &environment) const
{
    QProcess tool;
    tool.setProcessEnvironment(environment);
    // The input goes on stdin, which is closed after writing so the tool sees its end.
    tool.start(QStringLiteral(TASK_FRAME_TOOL), {});
    tool.waitForStarted(5000);
    tool.write(input);
    tool.closeWriteChannel();
    Reply reply;
    // A tool still running after 60 s is killed; the reply then holds whatever it wrote, and
    // exitedNormally is false.
    if (!tool.waitForFinished(60000)) {
        tool.kill();
        tool.waitForFinished(3000);
    }
    reply.out = tool.readAllStandardOutput();
    reply.err = tool.readAllStandardError();
    reply.exitCode = tool.exitCode();
    reply.exitedNormally = tool.exitStatus() == QProcess::NormalExit;
    // An output of "null" leaves frame at its default; output that is not a JSON object gives an
    // empty object.
    if (reply.out != "null\n")
        reply.frame = QJsonDocument::fromJson(reply.out).object();
    return reply;
}

unsigned int DecodedJpeg::pixel(int x, int y) const
{
    // Rows are packed RGB, 3 bytes a pixel; for example, with width 10 the pixel at x 2, y 1
    // starts at byte 36.
    const std::size_t at = (std::size_t(y) * std::size_t(width) + std::size_t(x)) * 3;
    // Answers 0xRRGGBB; for example, bytes 255, 128, 0 give 0xff8000.
    return (unsigned(rgb[at]) << 16) | (unsigned(rgb[at + 1]) << 8) | unsigned(rgb[at + 2]);
}

DecodedJpeg decodeJpeg(const QByteArray &jpeg)
{
    DecodedJpeg decoded;
    tjhandle handle = tjInitDecompress();
    int subsampling = 0;
    int colourspace = 0;
    const auto *bytes = reinterpret_cast<const unsigned char *>(jpeg.constData());
    // On a header the decoder cannot read, rgb stays empty.
    if (tjDecompressHeader3(handle, bytes, static_cast<unsigned long>(jpeg.size()), &decoded.width,
                            &decoded.height, &subsampling, &colourspace) == 0) {
        decoded.rgb.resize(std::size_t(decoded.width) * std::size_t(decoded.height) * 3);
        // A pitch of 0 lets turbojpeg use width × 3, matching pixel(). A failed decompression
        // clears rgb, so an empty rgb marks any failure.
        if (tjDecompress2(handle, bytes, static_cast<unsigned long>(jpeg.size()), decoded.rgb.data(),
                          decoded.width, 0, decoded.height, TJPF_RGB, 0) != 0)
            decoded.rgb.clear();
    }
    tjDestroy(handle);
    return decoded;
}

} // namespace veltrano::test
