// The capture tool as the host service runs it: real windows of real processes on a private X
// server, with their accessibility trees on a private AT-SPI bus.
#include "TaskFrameFixture.h"
#include "support/TestSupport.h"

#include "task-frame/FrameEncoding.h"
#include "task-frame/FramePipeline.h"
#include "task-frame/VeltranoTaskFrame.h"
#include "task-frame/WindowServer.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <set>
#include <sys/prctl.h>
#include <unistd.h>
#include <xcb/xcb.h>

using namespace veltrano;
using namespace veltrano::test;

namespace {

QByteArray request(const QJsonObject &fields)
{
    return QJsonDocument(fields).toJson(QJsonDocument::Compact) + '\n';
}

QString window(const QString &title, int width = 300, int height = 200, int x = 0, int y = 0,
               const QString &colour = QStringLiteral("3366cc"), const QString &flags = {})
{
    return QStringList{title,
                       QStringLiteral("TaskApp"),
                       QString::number(width),
                       QString::number(height),
                       QString::number(x),
                       QString::number(y),
                       colour,
                       flags}
        .join(QLatin1Char('|'));
}

// The processes whose parent is this one; with this process a subreaper, that includes every
// orphaned descendant.
std::set<qint64> childProcesses()
{
    std::set<qint64> result;
    const QString self = QString::number(::getpid());
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 1 && fields[1] == self.toLatin1() && fields[0] != "Z")
            result.insert(entry.toLongLong());
    }
    return result;
}

} // namespace

class TaskFrameToolTest : public QObject {
    Q_OBJECT

private:
    TaskFrameFixture m_fixture;

    // Runs the tool against one application's windows, all in the stacking list in the given order.
    TaskFrameFixture::Reply captureFrom(TaskFrameFixture::Application &application, const QJsonObject &fields)
    {
        m_fixture.setStacking(application.windows);
        return m_fixture.runTool(request(fields));
    }

private Q_SLOTS:
    void initTestCase()
    {
        QString problem;
        if (!m_fixture.start(&problem))
            QFAIL(qPrintable(problem));
    }

    void badInput_data()
    {
        QTest::addColumn<QByteArray>("input");
        QTest::newRow("no input") << QByteArray();
        QTest::newRow("empty line") << QByteArray("\n");
        QTest::newRow("4097 bytes") << QByteArray(
            "{\"appId\":\"TaskApp\",\"allowSelection\":false,\"pad\":\"" + QByteArray(4097 - 50, 'x') +
            "\"}\n");
        QTest::newRow("allowSelection missing") << QByteArray("{\"appId\":\"TaskApp\"}"
                                                              "\n");
        QTest::newRow("windowId as number")
            << QByteArray("{\"appId\":\"TaskApp\",\"windowId\":42,\"allowSelection\":true}"
                          "\n");
        QTest::newRow("processId beyond 32 bits")
            << QByteArray("{\"appId\":\"TaskApp\",\"processId\":2147483648,\"allowSelection\":true}"
                          "\n");
        QTest::newRow("not an object") << QByteArray("[1]\n");
    }

    void badInput()
    {
        QFETCH(QByteArray, input);
        const auto reply = m_fixture.runTool(input);
        QCOMPARE(reply.out, QByteArray("null\n"));
        QVERIFY(reply.exitedNormally);
        QCOMPARE(reply.exitCode, 0);
        QCOMPARE(reply.err, QByteArray());
    }

    void choice_data()
    {
        QTest::addColumn<QStringList>("windows");
        QTest::addColumn<QString>("windowId"); // "#n": the n-th window's id; other text as given
        QTest::addColumn<bool>("allowSelection");
        QTest::addColumn<int>("captured"); // index into the windows, -1 for "null"

        QTest::newRow("only window") << QStringList{window("Editor")} << QString() << false << 0;
        QTest::newRow("several, no selection")
            << QStringList{window("Editor"), window("Browser", 300, 200, 400)} << QString() << false << -1;
        QTest::newRow("by number") << QStringList{window("Editor"), window("Browser", 300, 200, 400)} << "#1"
                                   << false << 1;
        QTest::newRow("number with a leading zero")
            << QStringList{window("Editor"), window("Browser", 300, 200, 400)} << "0#1" << false << -1;
        QTest::newRow("no such number") << QStringList{window("Editor")} << "1" << true << -1;
        QTest::newRow("99 pixels wide") << QStringList{window("Editor", 99, 200)} << QString() << false << -1;
        QTest::newRow("kept above") << QStringList{window("Editor", 300, 200, 0, 0, "3366cc", "above")}
                                    << QString() << false << -1;
        QTest::newRow("sign-in title")
            << QStringList{window("Sign in to your account")} << QString() << false << -1;
        QTest::newRow("password field in the window")
            << QStringList{window("Login", 300, 200, 0, 0, "3366cc", "password"),
                           window("Notes", 300, 200, 400)}
            << "#0" << false << -1;
        QTest::newRow("plain window beside a password window")
            << QStringList{window("Login", 300, 200, 0, 0, "3366cc", "password"),
                           window("Notes", 300, 200, 400)}
            << "#1" << false << 1;
        QTest::newRow("plain window beside a focused password field")
            << QStringList{window("Login", 300, 200, 0, 0, "3366cc", "password,focused"),
                           window("Notes", 300, 200, 400)}
            << "#1" << false << -1;
        // The field is the 21st child of its window, past the walk's 16 children per element.
        const QString deepLogin = window("Login", 300, 700, 0, 0, "3366cc", "labels=20,password,focused");
        QTest::newRow("focused password field after 20 labels")
            << QStringList{deepLogin, window("Notes", 300, 200, 400)} << "#0" << false << -1;
        QTest::newRow("plain window beside a focused field after 20 labels")
            << QStringList{deepLogin, window("Notes", 300, 200, 400)} << "#1" << false << -1;
        QTest::newRow("20 labels, unfocused field")
            << QStringList{window("Login", 300, 700, 0, 0, "3366cc", "labels=20,password"),
                           window("Notes", 300, 200, 400)}
            << "#1" << false << 1;
    }

    void choice()
    {
        QFETCH(QStringList, windows);
        QFETCH(QString, windowId);
        QFETCH(bool, allowSelection);
        QFETCH(int, captured);
        auto application = m_fixture.startApplication(windows);
        QCOMPARE(application.windows.size(), std::size_t(windows.size()));
        QJsonObject fields{{"appId", "TaskApp"}, {"allowSelection", allowSelection}};
        if (!windowId.isEmpty()) {
            const qsizetype hash = windowId.indexOf(QLatin1Char('#'));
            fields.insert("windowId",
                          hash < 0
                              ? windowId
                              : windowId.left(hash) +
                                    QString::number(application.windows[windowId.mid(hash + 1).toUInt()]));
        }
        const auto reply = captureFrom(application, fields);
        m_fixture.stop(application);
        QCOMPARE(reply.err, QByteArray());
        if (captured < 0) {
            QCOMPARE(reply.out, QByteArray("null\n"));
            return;
        }
        QCOMPARE(reply.frame.value("windowId").toString(),
                 QString::number(application.windows[std::size_t(captured)]));
    }

    // Without a session bus the accessibility tree cannot be read: refused at once, and no bus is
    // started on the tool's behalf (none left behind, no prompt shown).
    void noSessionBus_data()
    {
        QTest::addColumn<QStringList>("windows");
        QTest::addColumn<bool>("allowSelection");
        QTest::newRow("one window") << QStringList{window("Editor")} << false;
        QTest::newRow("two windows, selection allowed")
            << QStringList{window("Editor"), window("Browser", 300, 200, 400)} << true;
    }

    void noSessionBus()
    {
        QFETCH(QStringList, windows);
        QFETCH(bool, allowSelection);
        QCOMPARE(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
        auto application = m_fixture.startApplication(windows);
        m_fixture.setStacking(application.windows);
        QTemporaryDir runtime;
        QProcessEnvironment environment = m_fixture.environment();
        environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        environment.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
        environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        const std::set<qint64> before = childProcesses();
        const auto reply = m_fixture.runTool(
            request({{"appId", "TaskApp"}, {"allowSelection", allowSelection}}), environment);
        std::set<qint64> leftBehind;
        for (const qint64 pid : childProcesses()) {
            if (!before.count(pid))
                leftBehind.insert(pid);
        }
        for (const qint64 pid : leftBehind)
            ::kill(pid_t(pid), SIGKILL);
        m_fixture.stop(application);
        ::prctl(PR_SET_CHILD_SUBREAPER, 0);
        QCOMPARE(reply.out, QByteArray("null\n"));
        QCOMPARE(reply.exitCode, 0);
        QCOMPARE(leftBehind.size(), std::size_t(0));
    }

    // The prompt shows on the X display whatever platform the environment names; a fatal end of
    // the toolkit while it is open still answers "null" with status 0.
    void prompt_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<bool>("abort");
        QTest::newRow("xcb") << "xcb" << false;
        QTest::newRow("wayland") << "wayland" << false;
        QTest::newRow("offscreen") << "offscreen" << false;
        QTest::newRow("aborted while open") << "xcb" << true;
    }

    void prompt()
    {
        QFETCH(QString, platform);
        QFETCH(bool, abort);
        auto application = m_fixture.startApplication({window("Editor"), window("Browser", 300, 200, 400)});
        m_fixture.setStacking(application.windows);
        QProcessEnvironment environment = m_fixture.environment();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
        QProcess tool;
        tool.setProcessEnvironment(environment);
        tool.start(QStringLiteral(TASK_FRAME_TOOL), {});
        QVERIFY(tool.waitForStarted(5000));
        tool.write(request({{"appId", "TaskApp"}, {"allowSelection", true}}));
        tool.closeWriteChannel();
        quint32 promptWindow = 0;
        const bool shown = QTest::qWaitFor(
            [&] {
                return (promptWindow = m_fixture.windowOfProcess(tool.processId())) != 0 ||
                       tool.state() != QProcess::Running;
            },
            20000);
        if (promptWindow) {
            if (abort)
                ::kill(pid_t(tool.processId()), SIGABRT);
            else
                m_fixture.pressReturn(promptWindow);
        }
        if (!tool.waitForFinished(20000))
            tool.kill();
        tool.waitForFinished(3000);
        m_fixture.stop(application);
        QVERIFY(shown);
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tool.exitCode(), 0);
        const QByteArray out = tool.readAllStandardOutput();
        QVERIFY2(promptWindow != 0, out.constData());
        if (abort) {
            QCOMPARE(out, QByteArray("null\n"));
            return;
        }
        // The first entry (the topmost window, last in the stacking list) is selected; Return confirms it.
        QCOMPARE(QJsonDocument::fromJson(out).object().value("windowId").toString(),
                 QString::number(application.windows[1]));
    }

    void frame()
    {
        auto application = m_fixture.startApplication({window("Editor", 800, 600, 10, 10, "cc3322")});
        m_fixture.setStacking(application.windows);
        // Padded with an unknown key to exactly 4096 bytes: still served.
        QByteArray line = request({{"appId", "TaskApp"}, {"allowSelection", false}, {"pad", ""}});
        line.insert(line.size() - 3, QByteArray(4096 - (line.size() - 1), 'x'));
        QCOMPARE(line.size(), 4097);
        const auto reply = m_fixture.runTool(line);
        const auto startedAt = VeltranoTaskFrame::processStart(application.pid);
        m_fixture.stop(application);
        QVERIFY2(!reply.frame.isEmpty(), reply.out.constData());
        QCOMPARE(reply.out.count('\n'), 1);
        QVERIFY(reply.out.endsWith("}\n"));
        QCOMPARE(reply.frame.value("windowId").toString(), QString::number(application.windows[0]));
        QCOMPARE(reply.frame.value("processId").toInt(), application.pid);
        QCOMPARE(reply.frame.value("processStartedAt").toString(), startedAt.value_or("?"));
        QCOMPARE(reply.frame.value("source").toString(), QStringLiteral("TaskApp"));
        QCOMPARE(reply.frame.value("mime").toString(), QStringLiteral("image/jpeg"));
        QVERIFY(reply.out.contains("\\/") || !reply.frame.value("data").toString().contains('/'));
        const QByteArray jpeg = QByteArray::fromBase64(reply.frame.value("data").toString().toLatin1(),
                                                       QByteArray::AbortOnBase64DecodingErrors);
        QVERIFY(jpeg.size() > 0 && jpeg.size() <= 524288);
        const DecodedJpeg decoded = decodeJpeg(jpeg);
        QCOMPARE(decoded.width, 800);
        QCOMPARE(decoded.height, 600);
        const unsigned pixel = decoded.pixel(400, 300);
        QVERIFY2(qAbs(int(pixel >> 16) - 0xcc) < 12 && qAbs(int((pixel >> 8) & 0xff) - 0x33) < 12 &&
                     qAbs(int(pixel & 0xff) - 0x22) < 12,
                 qPrintable(QString::number(pixel, 16)));
    }

    void bundleIdentity()
    {
        QTemporaryDir directory;
        const QString bundle = directory.filePath("Task Tool.app");
        QVERIFY(QDir().mkpath(bundle + "/Contents/MacOS"));
        const QString executable = bundle + "/Contents/MacOS/TaskTool";
        QVERIFY(QFile::copy(QStringLiteral(TASK_FRAME_WINDOW_APP), executable));
        test::writeInfoPlist(bundle,
                             {{QStringLiteral("CFBundleIdentifier"), QStringLiteral("com.example.task")},
                              {QStringLiteral("CFBundleDisplayName"), QStringLiteral("任务工具")}});
        auto application = m_fixture.startApplication({window("Editor")}, executable);
        const auto byClass = captureFrom(application, {{"appId", "TaskApp"}, {"allowSelection", false}});
        const auto byBundle =
            captureFrom(application, {{"appId", "com.example.task"}, {"allowSelection", false}});
        m_fixture.stop(application);
        QCOMPARE(byClass.out, QByteArray("null\n"));
        QCOMPARE(byBundle.frame.value("source").toString(), QStringLiteral("任务工具"));
        QVERIFY(byBundle.out.contains("任务工具"));
    }

    void ownerBinding()
    {
        auto first = m_fixture.startApplication({window("Editor")});
        const QString startedAt = *VeltranoTaskFrame::processStart(first.pid);
        const QString offByOne = QString::number(startedAt.toLongLong() + 1);
        const auto matching = captureFrom(first, {{"appId", "TaskApp"},
                                                  {"processId", first.pid},
                                                  {"processStartedAt", startedAt},
                                                  {"allowSelection", false}});
        const auto otherPid = captureFrom(
            first, {{"appId", "TaskApp"}, {"processId", first.pid + 1}, {"allowSelection", false}});
        const auto otherStart = captureFrom(first, {{"appId", "TaskApp"},
                                                    {"processId", first.pid},
                                                    {"processStartedAt", offByOne},
                                                    {"allowSelection", false}});
        m_fixture.stop(first);
        QTest::qWait(1100); // the clock-tick start time must move on for the relaunch
        auto relaunched = m_fixture.startApplication({window("Editor")});
        const auto afterRelaunch = captureFrom(
            relaunched, {{"appId", "TaskApp"}, {"processStartedAt", startedAt}, {"allowSelection", false}});
        m_fixture.stop(relaunched);
        QVERIFY(!matching.frame.isEmpty());
        QCOMPARE(otherPid.out, QByteArray("null\n"));
        QCOMPARE(otherStart.out, QByteArray("null\n"));
        QCOMPARE(afterRelaunch.out, QByteArray("null\n"));
    }

    // Without a compositor, a window mapped over the target after the coverage check must not end
    // up in the image: the map waits until the read is done, also when a ring is refilled strip by
    // strip after grab() returned (the cover then lies over the last strips).
    void windowMappedDuringDirectRead_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("cover");
        QTest::addColumn<RowBuffer>("buffer");
        QTest::newRow("whole") << QSize(300, 200) << QPoint(50, 50) << RowBuffer::whole;
        QTest::newRow("ring") << QSize(1600, 1000) << QPoint(50, 880) << RowBuffer::ring;
    }

    void windowMappedDuringDirectRead()
    {
        QFETCH(QSize, size);
        QFETCH(QPoint, cover);
        QFETCH(RowBuffer, buffer);
        auto application =
            m_fixture.startApplication({window("Editor", size.width(), size.height(), 0, 0, "3366cc")});
        m_fixture.setStacking(application.windows);
        const auto server = WindowServer::connect(m_fixture.environment().value("DISPLAY").toLatin1());
        QVERIFY(server);
        QVERIFY(!server->compositingManagerRuns());
        xcb_connection_t *other = m_fixture.connection();
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(other)).data;
        const xcb_window_t coverWindow = xcb_generate_id(other);
        const quint32 values[] = {0x22aa44, 1};
        xcb_create_window(other, XCB_COPY_FROM_PARENT, coverWindow, screen->root, qint16(cover.x()),
                          qint16(cover.y()), 100, 100, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        std::free(xcb_get_input_focus_reply(other, xcb_get_input_focus(other), nullptr));

        xcb_get_input_focus_cookie_t mapped{};
        server->setBeforeDirectRead([&] {
            xcb_map_window(other, coverWindow);
            mapped = xcb_get_input_focus(other);
            xcb_flush(other);
            // Without a grab the map happens now, before the read; with one it waits for the ungrab.
            if (!server->holdsServerGrab())
                std::free(xcb_get_input_focus_reply(other, std::exchange(mapped, {}), nullptr));
        });
        const auto image = server->grab(application.windows[0], buffer);
        const QImage pixels = image ? image->toImage() : QImage();
        if (mapped.sequence)
            std::free(xcb_get_input_focus_reply(other, mapped, nullptr));
        server->setBeforeDirectRead({});
        const bool refusedWhenCovered = !server->grab(application.windows[0]);
        xcb_destroy_window(other, coverWindow);
        xcb_flush(other);
        m_fixture.stop(application);

        QVERIFY(image);
        QCOMPARE(image->arrivingPixels().ringRows != 0, buffer == RowBuffer::ring);
        QCOMPARE(QColor(pixels.pixel(cover + QPoint(50, 50))), QColor(0x33, 0x66, 0xcc));
        QVERIFY(refusedWhenCovered);
    }

    // Shared memory and the socket fallback read the same pixels, and the frame made from them is
    // the same JPEG, directly and through the compositor.
    void imageTransports_data()
    {
        QTest::addColumn<bool>("composited");
        QTest::newRow("direct") << false;
        QTest::newRow("composited") << true;
    }

    void imageTransports()
    {
        QFETCH(bool, composited);
        auto application = m_fixture.startApplication({window("Editor", 1500, 1000, 20, 30, "cc3322")});
        m_fixture.setStacking(application.windows);
        if (composited) {
            QVERIFY(m_fixture.startCompositor());
        }
        const QByteArray display = m_fixture.environment().value("DISPLAY").toLatin1();
        const auto shared = WindowServer::connect(display);
        const auto socket = WindowServer::connect(display, ImageTransport::socketOnly);
        QVERIFY(shared && socket);
        QCOMPARE(shared->compositingManagerRuns(), composited);
        // As the tool makes it: scaled as the strips arrive and encoded on a second thread meanwhile.
        const auto frame = [&](WindowServer &server) -> std::optional<QByteArray> {
            const auto image = server.grab(application.windows[0]);
            if (!image)
                return std::nullopt;
            FramePipeline pipeline;
            if (!pipeline.read(image->arrivingPixels(), [&](int rows) { return image->awaitRows(rows); }))
                return std::nullopt;
            return pipeline.jpeg();
        };
        const auto throughMemory = frame(*shared);
        const bool usedMemory = shared->lastReadShared();
        const QImage memoryImage = shared->grab(application.windows[0])->toImage();
        const auto inSeries = encodeJpeg(scaleForFrame(memoryImage));
        const auto throughSocket = frame(*socket);
        const bool socketUsedMemory = socket->lastReadShared();
        const QImage socketImage = socket->grab(application.windows[0])->toImage();
        m_fixture.stopCompositor();
        m_fixture.stop(application);

        QVERIFY(usedMemory);
        QVERIFY(!socketUsedMemory);
        QCOMPARE(memoryImage.size(), QSize(1500, 1000));
        QVERIFY(memoryImage == socketImage);
        QCOMPARE(QColor(memoryImage.pixel(700, 500)), QColor(0xcc, 0x33, 0x22));
        QVERIFY(throughMemory && throughSocket);
        QVERIFY(*throughMemory == *throughSocket);
        QVERIFY(inSeries && *throughMemory == *inSeries);
        QCOMPARE(decodeJpeg(*throughMemory).width, 1440);
    }

    // The tool on a server without the shared-memory extension reads over the socket and answers
    // the same JPEG for the same window.
    void serverWithoutSharedMemory()
    {
        TaskFrameFixture plain({QStringLiteral("-extension"), QStringLiteral("MIT-SHM")});
        QString problem;
        QVERIFY2(plain.start(&problem), qPrintable(problem));
        const QString editor = window("Editor", 1500, 1000, 20, 30, "cc3322");
        auto withoutExtension = plain.startApplication({editor});
        plain.setStacking(withoutExtension.windows);
        const auto server = WindowServer::connect(plain.environment().value("DISPLAY").toLatin1());
        QVERIFY(server);
        const bool readShared = server->grab(withoutExtension.windows[0]) && server->lastReadShared();
        const auto socketReply = plain.runTool(request({{"appId", "TaskApp"}, {"allowSelection", false}}));
        plain.stop(withoutExtension);
        auto withExtension = m_fixture.startApplication({editor});
        const auto sharedReply =
            captureFrom(withExtension, {{"appId", "TaskApp"}, {"allowSelection", false}});
        m_fixture.stop(withExtension);

        QVERIFY(!readShared);
        QVERIFY2(!socketReply.frame.isEmpty(), socketReply.out.constData());
        QVERIFY2(!sharedReply.frame.isEmpty(), sharedReply.out.constData());
        QCOMPARE(socketReply.frame.value("data"), sharedReply.frame.value("data"));
        QCOMPARE(
            decodeJpeg(QByteArray::fromBase64(socketReply.frame.value("data").toString().toLatin1())).width,
            1440);
    }

    // A window of the test's own, every row and every few columns a colour of their own, so
    // that a row or a strip from the wrong place shows.
    xcb_window_t stripedWindow(QSize size)
    {
        xcb_connection_t *c = m_fixture.connection();
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t window = xcb_generate_id(c);
        const quint32 values[] = {screen->black_pixel, 1};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, quint16(size.width()),
                          quint16(size.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c, window);
        const xcb_gcontext_t gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, window, 0, nullptr);
        const auto fill = [&](quint32 colour, int x, int y, int width, int height) {
            xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
            const xcb_rectangle_t rectangle{qint16(x), qint16(y), quint16(width), quint16(height)};
            xcb_poly_fill_rectangle(c, window, gc, 1, &rectangle);
        };
        for (int y = 0; y < size.height(); ++y)
            fill(quint32((y * 37) & 0xff) << 16 | quint32((y * 11) & 0xff) << 8 | quint32(y >> 3 & 0xff), 0,
                 y, size.width(), 1);
        for (int x = 0; x < size.width(); x += 5)
            fill(quint32((x * 13) & 0xff) << 8 | quint32(x & 0xff), x, 0, 2, size.height());
        xcb_free_gc(c, gc);
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        return window;
    }

    // A ring of a few strips gives the same pixels, and the same frame, as the whole image in one
    // segment: odd sizes, strips that do not divide the height, the halving and the general scale,
    // fewer strips than the ring holds (read whole). Windows larger than the screen are read
    // through the compositor.
    void ringOfStrips_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("composited");
        QTest::addColumn<bool>("ring");
        QTest::newRow("halved, composited") << QSize(2880, 1800) << true << true;
        QTest::newRow("odd, composited") << QSize(2881, 1799) << true << true;
        QTest::newRow("odd, direct") << QSize(1501, 999) << false << true;
        QTest::newRow("strips not dividing the height") << QSize(1600, 1200) << false << true;
        QTest::newRow("fewer strips than the ring") << QSize(1600, 300) << false << false;
        QTest::newRow("frame-sized") << QSize(1440, 1200) << false << true;
        QTest::newRow("one pixel") << QSize(1, 1) << false << false;
    }

    void ringOfStrips()
    {
        QFETCH(QSize, size);
        QFETCH(bool, composited);
        QFETCH(bool, ring);
        if (composited) {
            QVERIFY(m_fixture.startCompositor());
        }
        const xcb_window_t window = stripedWindow(size);
        const auto server = WindowServer::connect(m_fixture.environment().value("DISPLAY").toLatin1());
        QVERIFY(server);
        QCOMPARE(server->compositingManagerRuns(), composited);

        const auto wholeImage = server->grab(window, RowBuffer::whole);
        QVERIFY(wholeImage && server->lastReadShared());
        const QImage whole = wholeImage->toImage();
        const auto ringImage = server->grab(window, RowBuffer::ring);
        QVERIFY(ringImage && server->lastReadShared());
        const bool readInRing = ringImage->arrivingPixels().ringRows != 0;
        const QImage fromRing = ringImage->toImage();

        // As the tool makes the frame: the pipeline made first, then the read.
        const auto frame = [&](RowBuffer buffer) -> std::optional<QByteArray> {
            FramePipeline pipeline(size);
            const auto image = server->grab(window, buffer);
            if (!image ||
                !pipeline.read(image->arrivingPixels(), [&](int rows) { return image->awaitRows(rows); }))
                return std::nullopt;
            return pipeline.jpeg();
        };
        const auto frameFromRing = frame(RowBuffer::ring);
        const auto frameFromWhole = frame(RowBuffer::whole);
        xcb_destroy_window(m_fixture.connection(), window);
        xcb_flush(m_fixture.connection());
        if (composited)
            m_fixture.stopCompositor();

        QCOMPARE(readInRing, ring);
        QCOMPARE(whole.size(), size);
        QVERIFY(fromRing == whole);
        QVERIFY(frameFromWhole);
        QCOMPARE(*frameFromWhole, *encodeJpeg(scaleForFrame(whole)));
        if (frameSize(size) == size && ring) {
            // The encoder would read behind the refills: a frame-sized window is never read in a ring.
            QVERIFY(!frameFromRing);
            QVERIFY(!FramePipeline::readsRowsOnce(size));
        } else {
            QVERIFY(frameFromRing);
            QCOMPARE(*frameFromRing, *frameFromWhole);
        }
    }

    void coveredWindow()
    {
        auto below = m_fixture.startApplication({window("Editor", 300, 200, 0, 0, "3366cc")});
        auto above = m_fixture.startApplication(
            {QStringList{"Cover", "Other", "300", "200", "150", "100", "22aa44", ""}.join('|')});
        m_fixture.setStacking({below.windows[0], above.windows[0]});
        const auto covered = m_fixture.runTool(request({{"appId", "TaskApp"}, {"allowSelection", false}}));
        const auto uncovered = m_fixture.runTool(request({{"appId", "Other"}, {"allowSelection", false}}));
        QVERIFY(m_fixture.startCompositor());
        const auto composited = m_fixture.runTool(request({{"appId", "TaskApp"}, {"allowSelection", false}}));
        m_fixture.stopCompositor();
        m_fixture.stop(below);
        m_fixture.stop(above);

        QCOMPARE(covered.out, QByteArray("null\n"));
        QVERIFY(!uncovered.frame.isEmpty());
        QVERIFY2(!composited.frame.isEmpty(), composited.out.constData());
        const DecodedJpeg image =
            decodeJpeg(QByteArray::fromBase64(composited.frame.value("data").toString().toLatin1()));
        QCOMPARE(image.width, 300);
        // Under the covering window the frame still shows the window's own blue.
        const unsigned pixel = image.pixel(250, 170);
        QVERIFY2((pixel & 0xff) > 0xa0 && (pixel >> 16) < 0x60, qPrintable(QString::number(pixel, 16)));
    }
};

QTEST_GUILESS_MAIN(TaskFrameToolTest)
#include "tst_task_frame_tool.moc"
