// The capture tool's image path for a 2880x1800 window to a 1440x900 JPEG, beside libturbojpeg's
// encode of the same scaled pixels alone (the limit) and ImageMagick's import, in one run; the
// last line gives the ratio of the medians, tool path to encode alone.
#include "task-frame/FrameEncoding.h"
#include "task-frame/FramePipeline.h"
#include "task-frame/JpegWriter.h"
#include "task-frame/WindowServer.h"

#include <QProcess>

#include <benchmark/benchmark.h>
#include <turbojpeg.h>
#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

using namespace veltrano;

namespace {

constexpr int kWidth = 2880;
constexpr int kHeight = 1800;

// A window of the benchmark's own, filled with coloured blocks so the JPEG has real content.
struct Scene {
    std::unique_ptr<WindowServer> server = WindowServer::connect();
    std::unique_ptr<WindowServer> socketServer = WindowServer::connect({}, ImageTransport::socketOnly);
    xcb_window_t window = 0;

    Scene()
    {
        if (!server || !socketServer)
            return;
        xcb_connection_t *c = server->connection();
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        window = xcb_generate_id(c);
        const quint32 values[] = {screen->black_pixel, 1};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, kWidth, kHeight, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c, window);
        const xcb_gcontext_t gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, window, 0, nullptr);
        for (int y = 0; y < kHeight; y += 30) {
            for (int x = 0; x < kWidth; x += 40) {
                const quint32 colour =
                    quint32((x * 255 / kWidth) << 16 | (y * 255 / kHeight) << 8 | ((x + y) & 0xff));
                xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
                const xcb_rectangle_t block{qint16(x), qint16(y), 36, 26};
                xcb_poly_fill_rectangle(c, window, gc, 1, &block);
            }
        }
        std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
};

Scene &scene()
{
    static Scene instance;
    return instance;
}

// What the tool does with a window once it may capture it: read, scale, encode (on the worker
// thread the tool makes at its start).
std::optional<QByteArray> capture(WindowServer &server, xcb_window_t window, FrameWorker &worker)
{
    const QSize size(kWidth, kHeight);
    FramePipeline pipeline(worker, size);
    const auto image =
        server.grab(window, FramePipeline::readsRowsOnce(size) ? RowBuffer::ring : RowBuffer::whole);
    if (!image)
        return std::nullopt;
    if (!pipeline.read(image->arrivingPixels(), [&](int rows) { return image->awaitRows(rows); }))
        return std::nullopt;
    return pipeline.jpeg();
}

// The frame-sized pixels of the scene's window, scaled once.
QImage scaledScene()
{
    Scene &s = scene();
    const auto image = s.socketServer ? s.socketServer->grab(s.window) : std::nullopt;
    if (!image)
        return {};
    return scaleAreaAverage(*image->pixels(), frameSize(image->size()));
}

void captureWith(benchmark::State &state, bool sharedMemory)
{
    Scene &s = scene();
    WindowServer *server = sharedMemory ? s.server.get() : s.socketServer.get();
    if (!server) {
        state.SkipWithError("no display");
        return;
    }
    FrameWorker worker;
    for (auto _ : state) {
        const auto jpeg = capture(*server, s.window, worker);
        if (!jpeg) {
            state.SkipWithError("the window could not be captured (display smaller than 2880x1800?)");
            return;
        }
        benchmark::DoNotOptimize(jpeg);
    }
    if (sharedMemory && !server->lastReadShared())
        state.SkipWithError("the server offers no shared memory");
}

void toolCapture(benchmark::State &state)
{
    captureWith(state, true);
}
void toolCaptureOverSocket(benchmark::State &state)
{
    captureWith(state, false);
}

// What one run of the tool pays besides: a new connection (atoms, extension queries), a new
// worker thread and a new shared-memory segment whose pages are all fresh, on both sides. Not
// part of the ratio.
void freshConnectionCapture(benchmark::State &state)
{
    Scene &s = scene();
    if (!s.server) {
        state.SkipWithError("no display");
        return;
    }
    for (auto _ : state) {
        FrameWorker worker;
        const auto server = WindowServer::connect();
        const auto jpeg = server ? capture(*server, s.window, worker) : std::nullopt;
        if (!jpeg) {
            state.SkipWithError("the window could not be captured");
            return;
        }
        benchmark::DoNotOptimize(jpeg);
    }
}

void readAlone(benchmark::State &state)
{
    Scene &s = scene();
    for (auto _ : state) {
        const auto image = s.server ? s.server->grab(s.window) : std::nullopt;
        if (!image) {
            state.SkipWithError("the window could not be grabbed");
            return;
        }
        benchmark::DoNotOptimize(image->pixels());
    }
}

void scaleAlone(benchmark::State &state)
{
    Scene &s = scene();
    const auto image = s.socketServer ? s.socketServer->grab(s.window) : std::nullopt;
    if (!image) {
        state.SkipWithError("the window could not be grabbed");
        return;
    }
    for (auto _ : state)
        benchmark::DoNotOptimize(scaleAreaAverage(*image->pixels(), frameSize(image->size())));
}

// libturbojpeg's one-call encode of the frame at the ladder's first quality: the limit.
void turboJpegAlone(benchmark::State &state)
{
    const QImage scaled = scaledScene();
    if (scaled.isNull()) {
        state.SkipWithError("the window could not be grabbed");
        return;
    }
    for (auto _ : state) {
        tjhandle handle = tjInitCompress();
        unsigned char *jpeg = nullptr;
        unsigned long size = 0;
        const int status = tjCompress2(handle, scaled.constBits(), scaled.width(), int(scaled.bytesPerLine()),
                                       scaled.height(), TJPF_RGBX, &jpeg, &size, TJSAMP_420, 84, 0);
        benchmark::DoNotOptimize(status);
        benchmark::DoNotOptimize(size);
        tjFree(jpeg);
        tjDestroy(handle);
    }
}

// The tool's own encoder (the same bytes through libjpeg's scanline interface), for comparison.
void jpegWriterAlone(benchmark::State &state)
{
    const QImage scaled = scaledScene();
    if (scaled.isNull()) {
        state.SkipWithError("the window could not be grabbed");
        return;
    }
    QImage storage;
    const PixelView pixels = viewOf(scaled, storage);
    for (auto _ : state)
        benchmark::DoNotOptimize(writeJpeg(pixels, 84, kMaximumFrameBytes));
}

void imageMagickImport(benchmark::State &state)
{
    Scene &s = scene();
    const QStringList arguments{"-window", QString::number(s.window), "-resize", "1440x900", "-quality", "84",
                                "jpg:-"};
    for (auto _ : state) {
        QProcess import;
        import.start(QStringLiteral("import"), arguments);
        if (!import.waitForFinished(60000) || import.exitCode() != 0) {
            state.SkipWithError("ImageMagick's import is not available");
            return;
        }
        benchmark::DoNotOptimize(import.readAllStandardOutput());
    }
}

// The console report, plus the medians kept for the ratio.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    std::map<std::string, double> medians;

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.aggregate_name == "median" && !run.error_occurred)
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

} // namespace

BENCHMARK(toolCapture)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(toolCaptureOverSocket)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(freshConnectionCapture)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(readAlone)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(scaleAlone)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(turboJpegAlone)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(jpegWriterAlone)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);
BENCHMARK(imageMagickImport)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    MedianReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const auto tool = reporter.medians.find("toolCapture");
    const auto limit = reporter.medians.find("turboJpegAlone");
    if (tool != reporter.medians.end() && limit != reporter.medians.end() && limit->second > 0)
        std::printf("tool path / encode alone (medians): %.2f (goal: at most 1.50)\n",
                    tool->second / limit->second);
    benchmark::Shutdown();
    return 0;
}
