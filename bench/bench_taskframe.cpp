#include "task-frame/FrameEncoding.h"
#include "task-frame/WindowServer.h"

#include <QProcess>

#include <benchmark/benchmark.h>
#include <xcb/xcb.h>

#include <cstdlib>

using namespace veltrano;

namespace {

constexpr int kWidth = 2880;
constexpr int kHeight = 1800;

// A window of the benchmark's own, filled with coloured blocks so the JPEG has real content.
struct Scene {
    std::unique_ptr<WindowServer> server = WindowServer::connect();
    xcb_window_t window = 0;

    Scene()
    {
        if (!server)
            return;
        xcb_connection_t *c = server->connection();
        const xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        window = xcb_generate_id(c);
        const quint32 values[] = {screen->black_pixel, 1};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, kWidth, kHeight, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c, window);
        const xcb_gcontext_t gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, window, 0, nullptr);
        for (int y = 0; y < kHeight; y += 30) {
            for (int x = 0; x < kWidth; x += 40) {
                const quint32 colour = quint32((x * 255 / kWidth) << 16 | (y * 255 / kHeight) << 8 | ((x + y) & 0xff));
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

void toolCapture(benchmark::State &state)
{
    Scene &s = scene();
    for (auto _ : state) {
        const auto image = s.server->grab(s.window);
        if (!image) {
            state.SkipWithError("the window could not be grabbed (display smaller than 2880x1800?)");
            return;
        }
        const auto jpeg = encodeJpeg(scaleForFrame(*image));
        benchmark::DoNotOptimize(jpeg);
    }
}

void turboJpegAlone(benchmark::State &state)
{
    Scene &s = scene();
    const auto image = s.server->grab(s.window);
    if (!image) {
        state.SkipWithError("the window could not be grabbed");
        return;
    }
    const QImage scaled = scaleForFrame(*image);
    for (auto _ : state)
        benchmark::DoNotOptimize(encodeJpeg(scaled));
}

void imageMagickImport(benchmark::State &state)
{
    Scene &s = scene();
    const QStringList arguments{"-window", QString::number(s.window), "-resize", "1440x900", "-quality", "84", "jpg:-"};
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

} // namespace

BENCHMARK(toolCapture)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(turboJpegAlone)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(imageMagickImport)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK_MAIN();
