#pragma once

#include "task-frame/FrameEncoding.h"

#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

struct xcb_connection_t;
struct xcb_get_window_attributes_reply_t;
struct xcb_get_geometry_reply_t;

namespace veltrano {

class ReadHold;

// The application that owns a window: its process (as the X server knows it) and its identity.
struct OwningApplication {
    qint32 processId = 0;
    // CFBundleIdentifier of the bundle holding the process's executable, else the WM_CLASS class.
    QString bundleIdentifier;
    // The bundle's display name, name or folder name, else the WM_CLASS class.
    QString applicationName;
};

// One client window as the window server reports it; sizes in pixels.
struct CandidateWindow {
    quint32 windowId = 0;
    std::optional<QString> title;
    int width = 0;
    int height = 0;
    // A normal or dialog window (or one without a type) that is not kept above or below others.
    bool layerZero = false;
    // Viewable, neither hidden nor minimised.
    bool onScreen = false;
    std::optional<OwningApplication> owner;
};

// The X connection broke while the tool was asking.
class WindowServerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How images travel from the server: through MIT-SHM where it works, else over the socket; or
// always over the socket (the fallback, forced for tests).
enum class ImageTransport { sharedMemoryWhereOffered, socketOnly };

// Where a read keeps the window's rows: all of them, or a ring of a few strips refilled as the
// reader moves down (one reader, top to bottom; see PixelView) — less memory to fill and to pass
// through the caches, but the rows are gone once read, and the read holds the server grab until
// its last strip is asked for: read it at once.
enum class RowBuffer { whole, ring };

// A window's pixels as read, in place: in an X reply that this object keeps, or in the server's
// shared-memory segment, which the next read of the same WindowServer overwrites. A shared-memory
// read arrives in strips, top to bottom, so the caller can work on the first rows while the server
// still copies the rest. Must not outlive its WindowServer.
class WindowImage {
public:
    using RowArrival = std::function<bool(int rows)>;
    WindowImage(PixelView pixels, std::shared_ptr<const void> storage, RowArrival arrival = {});

    QSize size() const { return m_pixels.size(); }
    // Waits until the first `rows` rows are there; false when the read failed.
    bool awaitRows(int rows) const { return !m_arrival || m_arrival(rows); }
    // Every row: waits for the rest; nothing when the read failed or went into a ring.
    std::optional<PixelView> pixels() const;
    // The pixels before every row is there: read a row only after awaitRows() allowed it.
    const PixelView &arrivingPixels() const { return m_pixels; }
    // A copy, for tests; a null image when the read failed.
    QImage toImage() const;

private:
    PixelView m_pixels;
    std::shared_ptr<const void> m_storage;
    RowArrival m_arrival;
};

// The X server through XCB: every failed request is an answer, never an abort, so the tool can
// always write its reply line even when a window vanishes mid-request.
class WindowServer {
public:
    // Nothing when no display can be reached. An empty name means $DISPLAY.
    static std::unique_ptr<WindowServer>
    connect(const QByteArray &display = {},
            ImageTransport transport = ImageTransport::sharedMemoryWhereOffered);
    ~WindowServer();
    WindowServer(const WindowServer &) = delete;
    WindowServer &operator=(const WindowServer &) = delete;

    // The managed client windows, top to bottom. Throws WindowServerError.
    std::vector<CandidateWindow> clientWindows();
    // The process that created the window, from the X-Resource extension (never a client property).
    std::optional<qint32> ownerProcessId(quint32 window);
    // A still image of the window at its own size: through Composite when a compositing manager
    // runs, else read directly only when no other window covers it. Nothing on any failure.
    std::optional<WindowImage> grab(quint32 window, RowBuffer buffer = RowBuffer::whole);
    bool compositingManagerRuns();
    // For tests: runs between the coverage check and the image read of a direct read.
    void setBeforeDirectRead(std::function<void()> hook);
    // True while a read holds the server grab.
    bool holdsServerGrab() const;
    // Whether the last image was read through shared memory.
    bool lastReadShared() const;

    xcb_connection_t *connection() const;

    struct Private;

private:
    explicit WindowServer(std::unique_ptr<Private> d);
    std::optional<WindowImage> grabComposited(quint32 window, quint32 topLevel,
                                              const xcb_get_window_attributes_reply_t &attributes,
                                              const xcb_get_geometry_reply_t &geometry, RowBuffer buffer,
                                              const std::shared_ptr<ReadHold> &hold);
    std::unique_ptr<Private> d;
};

// The application identity of a process: its bundle when the executable lies in one, else the
// window's WM_CLASS class.
OwningApplication applicationOf(qint32 processId, const QString &windowClass);

} // namespace veltrano
