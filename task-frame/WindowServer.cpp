/*
 * Talks to the X server over XCB to list an application's client windows and to read one window's
 * pixels. connect() interns every atom and probes the X-Resource, Composite and MIT-SHM extensions
 * once. Listing queues all requests for every window in the stacking list before it collects any
 * reply. A read first makes the shared-memory segment, then takes the server grab (ReadHold) and
 * sends every check in one flight; it then either names the top-level's composite pixmap or
 * refuses a covered window before reading it. Pixels arrive in strips into the shared segment, or
 * in one GetImage reply otherwise, and the grab lasts until the last strip has been requested,
 * which for a ring can be after grab() returns.
 */
#include "task-frame/WindowServer.h"

#include "platform/Bundle.h"

#include <QFileInfo>

#include <xcb/composite.h>
#include <xcb/res.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>

#include <array>
#include <cstdlib>
#include <cstring>

namespace veltrano {

namespace {

// Owns one XCB reply and frees it with std::free, since XCB allocates replies with malloc. A null
// reply means the request failed or the window vanished, and it tests false.
template <typename T> struct Reply {
    T *value = nullptr;
    explicit Reply(T *reply) : value(reply) {}
    ~Reply() { std::free(value); }
    Reply(const Reply &) = delete;
    Reply &operator=(const Reply &) = delete;
    T *operator->() const { return value; }
    explicit operator bool() const { return value != nullptr; }
};

// Pairs a reply with its error and frees the error unread, so callers learn of a failure only from
// the null reply.
template <typename T> Reply<T> take(T *reply, xcb_generic_error_t *error)
{
    std::free(error);
    return Reply<T>(reply);
}

// Indexes Private::atoms. The order must match the names table in connect(), whose entry at
// compositingSelection is null because that name is built per screen.
enum AtomName {
    netClientListStacking,
    netWmName,
    utf8String,
    netWmState,
    netWmStateAbove,
    netWmStateBelow,
    netWmStateHidden,
    netWmWindowType,
    typeNormal,
    typeDialog,
    typeDesktop,
    typeDock,
    typeToolbar,
    typeMenu,
    typeUtility,
    typeSplash,
    typeDropdownMenu,
    typePopupMenu,
    typeTooltip,
    typeNotification,
    typeCombo,
    typeDnd,
    wmState,
    compositingSelection,
    atomCount
};

// A first WM_STATE long equal to this marks an iconified window (the ICCCM iconic state), and
// clientWindows() then reports the window off screen.
constexpr quint32 kIconicState = 3;
// Length limit of every property request, counted in four-byte units: 65536 units, so at most 256
// KiB of value per property.
constexpr quint32 kMaximumPropertyLongs = 1 << 16;

} // namespace

// Holds the server grab from construction to destruction: no other client's request (a window
// mapped over the target) runs in between.
class ServerGrab {
public:
    // Sets the flag that holdsServerGrab() reports. The grab request is only queued here and goes
    // out with the next flush or reply wait, ahead of every request sent after it.
    ServerGrab(xcb_connection_t *connection, bool &held) : m_connection(connection), m_held(held)
    {
        xcb_grab_server(connection);
        m_held = true;
    }
    ~ServerGrab()
    {
        // The flush sends the ungrab at once. Left in the output buffer, it would keep every other
        // client stalled until some later request flushed it.
        xcb_ungrab_server(m_connection);
        xcb_flush(m_connection);
        m_held = false;
    }
    ServerGrab(const ServerGrab &) = delete;
    ServerGrab &operator=(const ServerGrab &) = delete;

private:
    xcb_connection_t *m_connection;
    bool &m_held;
};

// What a read holds until its last strip is asked for (the server answers a client's requests in
// order, so the strips asked for before the release come from the held state): the server grab,
// and the pixmap being read.
class ReadHold {
public:
    // Taking the grab in the constructor means every request sent after a ReadHold is made runs
    // under it.
    ReadHold(xcb_connection_t *connection, bool &held) : m_connection(connection), m_grab(connection, held) {}
    // The pixmap goes first; the grab (a member) ends after this body.
    ~ReadHold()
    {
        // Set only when grabComposited() named a pixmap; a direct window read has none to free.
        if (m_pixmap != XCB_NONE)
            xcb_free_pixmap(m_connection, m_pixmap);
    }
    ReadHold(const ReadHold &) = delete;
    ReadHold &operator=(const ReadHold &) = delete;

    // The pixmap read, freed with the release.
    void freePixmap(xcb_pixmap_t pixmap) { m_pixmap = pixmap; }

private:
    xcb_connection_t *m_connection;
    xcb_pixmap_t m_pixmap = XCB_NONE;
    // Destroyed after the destructor body, so the pixmap free is queued before the ungrab and its
    // flush.
    ServerGrab m_grab;
};

// One shared-memory segment per run, attached to the server once and reused by every read that
// fits; marked for removal at once, so it disappears with the process whatever ends it.
class SharedSegment {
public:
    explicit SharedSegment(xcb_connection_t *connection) : m_connection(connection) {}
    ~SharedSegment() { release(); }
    SharedSegment(const SharedSegment &) = delete;
    SharedSegment &operator=(const SharedSegment &) = delete;

    // The segment, at least `bytes` large; nothing when it cannot be made or attached.
    std::optional<xcb_shm_seg_t> reserve(std::size_t bytes)
    {
        // Reuse depends only on size. A larger segment is kept, so the segment grows to fit the
        // largest read of the run and never shrinks.
        if (m_memory && m_size >= bytes)
            return m_segment;
        // A segment that is too small is detached before a new one of exactly `bytes` is made.
        release();
        const int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0)
            return std::nullopt;
        void *memory = ::shmat(id, nullptr, 0);
        // shmat reports failure as (void *)-1, not null. The unattached id is removed so that it
        // does not outlive the process.
        if (memory == reinterpret_cast<void *>(-1)) {
            ::shmctl(id, IPC_RMID, nullptr);
            return std::nullopt;
        }
        // A fresh page costs a fault on first touch, thousands of them for one window; mapped in
        // one call they cost far less (older kernels refuse: the pages then come one by one).
        ::madvise(memory, bytes, MADV_POPULATE_READ);
        // The attach is checked at the cost of a round trip, so a server that cannot reach the
        // segment, such as a remote display, is found here and the caller falls back to the
        // socket.
        const xcb_shm_seg_t segment = xcb_generate_id(m_connection);
        xcb_generic_error_t *failure =
            xcb_request_check(m_connection, xcb_shm_attach_checked(m_connection, segment, quint32(id), 0));
        ::shmctl(id, IPC_RMID, nullptr);
        // On failure only the local mapping is undone. m_memory stays null from the release above,
        // so a later reserve() starts from scratch.
        if (failure) {
            std::free(failure);
            ::shmdt(memory);
            return std::nullopt;
        }
        m_memory = static_cast<uchar *>(memory);
        m_size = bytes;
        m_segment = segment;
        return m_segment;
    }

    // Valid until a reserve() has to grow the segment. Reads share it, so each read overwrites the
    // pixels of the one before.
    const uchar *memory() const { return m_memory; }

private:
    void release()
    {
        // Nothing attached, which is also the state after a failed reserve().
        if (!m_memory)
            return;
        // The server side detaches first and is flushed, so the server lets go of the memory
        // before this process unmaps it.
        xcb_shm_detach(m_connection, m_segment);
        xcb_flush(m_connection);
        ::shmdt(m_memory);
        m_memory = nullptr;
        m_size = 0;
    }

    xcb_connection_t *m_connection;
    uchar *m_memory = nullptr;
    std::size_t m_size = 0;
    xcb_shm_seg_t m_segment = 0;
};

// Rows per strip of a shared-memory read: small enough to be in the cache still when the caller
// reads them, large enough to keep the number of requests low.
constexpr qsizetype kStripBytes = 512 * 1024;
// Strips a ring holds: the one being read, and the next ones in flight meanwhile.
constexpr int kRingStrips = 4;

// Where a read of width x height pixels keeps its rows in the segment.
struct StripLayout {
    // At least one row, even when a single row is wider than a strip.
    int rowsPerStrip = 1;
    int ringStrips = 0; // none: the whole image
    std::size_t bytes = 0;

    // For 1920 x 1080 the stride is 7680 and 524288 / 7680 gives 68 rows per strip, so (1080 + 67)
    // / 68 = 16 strips. A ring keeps 4 of them in 4 * 68 * 7680 = 2088960 bytes, against 8294400
    // for the whole image.
    StripLayout(int width, int height, RowBuffer buffer)
    {
        const qsizetype stride = qsizetype(width) * 4;
        rowsPerStrip = int(std::max<qsizetype>(1, kStripBytes / stride));
        const int strips = (height + rowsPerStrip - 1) / rowsPerStrip;
        // A ring that would hold every strip saves nothing. A 200 x 100 window (655 rows per
        // strip, so one strip) gets the whole image even when a ring was asked for.
        if (buffer == RowBuffer::ring && strips > kRingStrips)
            ringStrips = kRingStrips;
        // A 16-bit width keeps the stride at or below 262140, so rowsPerStrip * stride never
        // exceeds kStripBytes. A ring therefore never needs more than kRingStrips * kStripBytes,
        // the size grab() prepares.
        bytes = std::size_t(stride) * std::size_t(ringStrips ? ringStrips * rowsPerStrip : height);
    }
};

// The strips of one shared-memory read, answered by the server in order. Into a whole image they
// are all requested at once; into a ring each as soon as the reader has left the rows of the
// strip whose place it takes.
class PendingStrips {
public:
    using Request = std::function<xcb_shm_get_image_cookie_t(int firstRow, int rows, quint32 offset)>;

    // Takes a share of the hold, so the grab and the pixmap stay until this object has asked for
    // its last strip, even after grab() has returned.
    PendingStrips(xcb_connection_t *connection, Request request, int height, int rowsPerStrip, int ringStrips,
                  qsizetype stride, std::shared_ptr<ReadHold> hold)
        : m_connection(connection), m_request(std::move(request)), m_height(height),
          m_rowsPerStrip(rowsPerStrip), m_ringStrips(ringStrips), m_stride(stride), m_hold(std::move(hold))
    {
    }
    // Replies to strips that were never awaited are discarded, so XCB drops them on arrival
    // instead of keeping them queued on the connection.
    ~PendingStrips()
    {
        for (std::size_t i = m_answered; i < m_cookies.size(); ++i)
            xcb_discard_reply(m_connection, m_cookies[i].sequence);
    }
    PendingStrips(const PendingStrips &) = delete;
    PendingStrips &operator=(const PendingStrips &) = delete;

    // `usable` judges each strip's reply (depth, visual, size).
    template <typename Usable> bool await(int rows, const Usable &usable)
    {
        requestFreed(rows);
        // A failure sticks: once a strip is bad or missing, every later await() returns false
        // without touching the connection. Rows asked for past the height count as arrived.
        while (!m_failed && m_arrived < std::min(rows, m_height)) {
            // Rows are still wanted but nothing is in flight, because the ring could not free a
            // place for the next strip. The wait is given up instead of blocking.
            if (m_answered == m_cookies.size()) {
                m_failed = true;
                break;
            }
            xcb_generic_error_t *error = nullptr;
            // Replies come back in the order the strips were requested, so the next cookie always
            // holds the strip that starts at row m_arrived.
            const auto reply =
                take(xcb_shm_get_image_reply(m_connection, m_cookies[m_answered++], &error), error);
            // Only the last strip can be short. With 68 rows per strip and a height of 1080, the
            // sixteenth strip holds 1080 - 1020 = 60 rows.
            const int stripRows = std::min(m_rowsPerStrip, m_height - m_arrived);
            if (!reply || !usable(*reply.value, stripRows))
                m_failed = true;
            else
                m_arrived += stripRows;
        }
        return !m_failed;
    }

private:
    // Requests every strip whose place is free once the reader has waited for `rows` rows. At
    // least the next strip always is: a ring holds two strips or more.
    void requestFreed(int rows)
    {
        bool requested = false;
        // Walks the strips in order and stops at the first one whose place is still in use, so
        // strips are requested, and answered, from top to bottom.
        while (m_requested * m_rowsPerStrip < m_height) {
            const int strip = m_requested;
            const int previousUser = strip - m_ringStrips; // the strip that last used this place
            // A ring place may be overwritten only once every row of its previous strip lies
            // kRingReaderRows or more behind the reader. With 4 places of 68 rows, strip 5 reuses
            // place 1, last held by strip 1 (rows 68 to 135), and goes out once rows -
            // kRingReaderRows reaches 136.
            if (m_ringStrips && previousUser >= 0 &&
                (previousUser + 1) * m_rowsPerStrip > rows - kRingReaderRows)
                break;
            const int firstRow = strip * m_rowsPerStrip;
            // In a whole image every strip has its own place, so the offset is simply firstRow *
            // stride.
            const int place = m_ringStrips ? strip % m_ringStrips : strip;
            m_cookies.push_back(m_request(firstRow, std::min(m_rowsPerStrip, m_height - firstRow),
                                          quint32(qsizetype(place) * m_rowsPerStrip * m_stride)));
            ++m_requested;
            requested = true;
        }
        // The hold is dropped as soon as the last strip is queued, before its reply arrives. The
        // server answers in order, so those replies still come from the grabbed state, and other
        // clients resume sooner.
        if (m_requested * m_rowsPerStrip >= m_height)
            m_hold.reset(); // every strip is asked for
        // Flushing sends the new requests at once, so the server fills strips while the reader is
        // still on earlier rows.
        if (requested)
            xcb_flush(m_connection);
    }

    xcb_connection_t *m_connection;
    Request m_request;
    int m_height;
    int m_rowsPerStrip;
    int m_ringStrips;
    qsizetype m_stride;
    std::vector<xcb_shm_get_image_cookie_t> m_cookies;
    int m_requested = 0;
    std::size_t m_answered = 0;
    int m_arrived = 0;
    bool m_failed = false;
    // Last: released after the unanswered strips are discarded.
    std::shared_ptr<ReadHold> m_hold;
};

// Connection state behind WindowServer. connect() sets the extension flags and atoms once; each
// read updates the segment and the read flags.
struct WindowServer::Private {
    xcb_connection_t *connection = nullptr;
    // Called right before a non-composited read, after the coverage check, while the grab is held.
    std::function<void()> beforeDirectRead;
    bool grabbed = false;
    // Reads go through shared memory while it works; the socket when the extension is missing,
    // switched off, or the segment cannot be made.
    bool sharedMemory = false;
    // Present whenever connect() set sharedMemory, so code that checks sharedMemory first may
    // dereference it.
    std::unique_ptr<SharedSegment> segment;
    // True only when the latest readImage() returned pixels from the shared segment.
    bool lastReadShared = false;
    xcb_screen_t *screen = nullptr;
    std::array<xcb_atom_t, atomCount> atoms{};
    // Set for X-Resource 1.2 or later, which is needed to learn a window's process id.
    bool resourceExtension = false;
    // Set for Composite 0.2 or later, which is needed to name a window's pixmap.
    bool compositeExtension = false;

    ~Private()
    {
        // The segment goes first, because detaching it needs the connection still open.
        segment.reset();
        if (connection)
            xcb_disconnect(connection);
    }

    void checkConnection() const
    {
        if (xcb_connection_has_error(connection))
            throw WindowServerError("the X connection broke");
    }

    // Neither deletes the property nor skips any of it: reads from offset 0, up to
    // kMaximumPropertyLongs units.
    xcb_get_property_cookie_t askProperty(xcb_window_t window, xcb_atom_t property, xcb_atom_t type) const
    {
        return xcb_get_property(connection, 0, window, property, type, 0, kMaximumPropertyLongs);
    }

    // The value of a property of the given format, nothing when absent or of another shape.
    std::optional<QByteArray> property(xcb_get_property_cookie_t cookie, quint8 format,
                                       xcb_atom_t *type = nullptr) const
    {
        xcb_generic_error_t *error = nullptr;
        const auto reply = take(xcb_get_property_reply(connection, cookie, &error), error);
        // The server answers a missing property with type NONE, and a wrong format would misread
        // the bytes, so both give nothing.
        if (!reply || reply->type == XCB_ATOM_NONE || reply->format != format)
            return std::nullopt;
        // Lets a caller that asked for any type learn which type came, such as the encoding of
        // WM_NAME.
        if (type)
            *type = reply->type;
        const int length = xcb_get_property_value_length(reply.value);
        return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.value)), length);
    }

    static std::vector<quint32> longs(const std::optional<QByteArray> &bytes)
    {
        std::vector<quint32> values;
        if (!bytes)
            return values;
        // Keeps whole four-byte values only, so a 10-byte value gives 2 longs and drops the rest.
        // Format-32 values arrive in this client's byte order, so a plain copy is enough.
        values.resize(std::size_t(bytes->size()) / 4);
        std::memcpy(values.data(), bytes->constData(), values.size() * 4);
        return values;
    }

    xcb_res_query_client_ids_cookie_t askOwner(xcb_window_t window) const
    {
        // Asks only for the local process id of the client that owns the window.
        xcb_res_client_id_spec_t wanted{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
        return xcb_res_query_client_ids(connection, 1, &wanted);
    }

    std::optional<qint32> owner(xcb_res_query_client_ids_cookie_t cookie) const
    {
        xcb_generic_error_t *error = nullptr;
        const auto reply = take(xcb_res_query_client_ids_reply(connection, cookie, &error), error);
        if (!reply)
            return std::nullopt;
        // The first id that carries the pid mask with exactly one four-byte value wins. A reply
        // without such a value gives nothing.
        for (auto it = xcb_res_query_client_ids_ids_iterator(reply.value); it.rem;
             xcb_res_client_id_value_next(&it)) {
            const auto &[clientId, valueLength] = *it.data;
            if ((clientId.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) &&
                xcb_res_client_id_value_value_length(it.data) == 1)
                return qint32(*xcb_res_client_id_value_value(it.data));
        }
        return std::nullopt;
    }

    // The top-level (a child of the root) holding the window, from the window's own tree: only a
    // window inside a reparenting manager's frame costs further round trips.
    std::optional<xcb_window_t> topLevel(xcb_window_t window, const xcb_query_tree_reply_t &tree) const
    {
        // A window whose parent is the root is its own top-level and costs no round trip; each
        // level above costs one.
        xcb_window_t parent = tree.parent;
        // Gives up after 64 levels, or when a window on the way vanishes, instead of walking a
        // broken or changing tree.
        for (int depth = 0; depth < 64; ++depth) {
            if (parent == screen->root)
                return window;
            window = parent;
            xcb_generic_error_t *error = nullptr;
            const auto above =
                take(xcb_query_tree_reply(connection, xcb_query_tree(connection, window), &error), error);
            if (!above)
                return std::nullopt;
            parent = above->parent;
        }
        return std::nullopt;
    }

    // True when a viewable window stacked above the target's top-level overlaps the rectangle;
    // `rootTree` is the root's tree, asked for together with the target's facts.
    bool covered(const xcb_query_tree_reply_t *rootTree, xcb_window_t topLevel, int x, int y, int width,
                 int height) const
    {
        // Without the root's tree, or when the top-level is not among its children, the window
        // counts as covered and the read is refused.
        if (!rootTree)
            return true;
        xcb_generic_error_t *error = nullptr;
        // QueryTree lists children from bottom to top, so only those after the top-level's index
        // can lie over it.
        const xcb_window_t *children = xcb_query_tree_children(rootTree);
        const int count = xcb_query_tree_children_length(rootTree);
        int index = 0;
        while (index < count && children[index] != topLevel)
            ++index;
        if (index == count)
            return true;
        std::vector<std::pair<xcb_get_window_attributes_cookie_t, xcb_get_geometry_cookie_t>> above;
        // Both requests for every higher window go out before any reply is awaited: one round trip
        // in all, not one per window.
        for (int i = index + 1; i < count; ++i)
            above.emplace_back(xcb_get_window_attributes(connection, children[i]),
                               xcb_get_geometry(connection, children[i]));
        bool overlaps = false;
        // The loop does not stop at the first overlap, so every reply is collected and none is
        // left queued.
        for (const auto &[attributesCookie, geometryCookie] : above) {
            const auto attributes =
                take(xcb_get_window_attributes_reply(connection, attributesCookie, &error), error);
            const auto geometry = take(xcb_get_geometry_reply(connection, geometryCookie, &error), error);
            // Unmapped and input-only windows draw nothing and so cover nothing. A window that
            // vanished meanwhile is skipped as well.
            if (!attributes || !geometry || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
                attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY)
                continue;
            // Geometry x and y are the outer corner of the border, so the border counts twice.
            // Edges that only touch do not overlap: a window starting at x = 100 does not cover a
            // target spanning 0 to 99.
            const int right = geometry->x + geometry->width + 2 * geometry->border_width;
            const int bottom = geometry->y + geometry->height + 2 * geometry->border_width;
            if (geometry->x < x + width && right > x && geometry->y < y + height && bottom > y)
                overlaps = true;
        }
        return overlaps;
    }

    // True only for a visual with 8-bit red, green and blue fields and blue in the low byte. An id
    // not found on this screen gives false.
    bool directColour(xcb_visualid_t visual) const
    {
        for (auto depths = xcb_screen_allowed_depths_iterator(screen); depths.rem; xcb_depth_next(&depths)) {
            for (auto visuals = xcb_depth_visuals_iterator(depths.data); visuals.rem;
                 xcb_visualtype_next(&visuals)) {
                if (visuals.data->visual_id == visual)
                    return visuals.data->red_mask == 0xff0000 && visuals.data->green_mask == 0xff00 &&
                           visuals.data->blue_mask == 0xff;
            }
        }
        return false;
    }

    bool thirtyTwoBitPixels(quint8 depth) const
    {
        const xcb_setup_t *setup = xcb_get_setup(connection);
        // Least-significant-byte-first order with 32 bits per pixel puts each pixel in memory as
        // blue, green, red, then padding, which is the bgrx order the views declare.
        if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
            return false;
        for (auto formats = xcb_setup_pixmap_formats_iterator(setup); formats.rem;
             xcb_format_next(&formats)) {
            // The first pixmap format listed for the depth decides; a depth with no format gives
            // false.
            if (formats.data->depth == depth)
                return formats.data->bits_per_pixel == 32;
        }
        return false;
    }

    bool pixelsUsable(quint8 depth, xcb_visualid_t imageVisual, xcb_visualid_t windowVisual) const
    {
        // A pixmap's image names no visual: the window's tells how its pixels are laid out.
        return thirtyTwoBitPixels(depth) && directColour(imageVisual ? imageVisual : windowVisual);
    }

    // The read under the grab finds the segment ready unless the window grew meanwhile.
    void prepareSegment(std::size_t bytes)
    {
        // Zero bytes leaves the transport alone. A failed reserve switches reads to the socket for
        // good.
        if (sharedMemory && bytes > 0 && !segment->reserve(bytes))
            sharedMemory = false; // no segment: the socket for the rest of the run
    }

    // The pixels of the rectangle, read in place: in the shared segment, or in the reply itself.
    std::optional<WindowImage> readImage(xcb_drawable_t drawable, xcb_visualid_t visual, int x, int y,
                                         int width, int height, RowBuffer buffer,
                                         const std::shared_ptr<ReadHold> &hold)
    {
        // The whole rectangle's size, checked against the socket reply; the shared read sizes its
        // segment by layout.bytes instead.
        const qsizetype stride = qsizetype(width) * 4;
        const std::size_t bytes = std::size_t(stride) * std::size_t(height);
        // Cleared first, so that every early return reports a socket read or no read.
        lastReadShared = false;
        const StripLayout layout(width, height, buffer);
        if (sharedMemory) {
            // Usually reuses the segment prepareSegment() made before the grab. Only a window that
            // grew since then makes a new one here, under the grab.
            if (const auto shared = segment->reserve(layout.bytes)) {
                // Captures by value, because the request runs again for later strips long after
                // this call returns. A plane mask of ~0u asks for all planes.
                const auto request = [connection = connection, drawable, x, y, width,
                                      segment = *shared](int firstRow, int rows, quint32 offset) {
                    return xcb_shm_get_image(connection, drawable, qint16(x), qint16(y + firstRow),
                                             quint16(width), quint16(rows), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                                             segment, offset);
                };
                auto strips = std::make_shared<PendingStrips>(
                    connection, request, height, layout.rowsPerStrip, layout.ringStrips, stride, hold);
                // Captures this, so a shared-memory WindowImage must not outlive its WindowServer.
                // It also keeps the strips, and through them the hold, alive.
                auto arrival = [this, strips, visual, stride](int rows) {
                    return strips->await(rows, [&](const xcb_shm_get_image_reply_t &reply, int stripRows) {
                        return pixelsUsable(reply.depth, reply.visual, visual) &&
                               reply.size >= stripRows * stride;
                    });
                };
                // The first strip tells whether this drawable can be read this way at all.
                if (arrival(1)) {
                    // From here the caller's view points into the segment that the next read
                    // reuses.
                    lastReadShared = true;
                    // ringRows is 0 for a whole image and the ring's row count otherwise, which is
                    // how pixels() tells the two apart.
                    return WindowImage(PixelView{segment->memory(), width, height, stride, PixelOrder::bgrx,
                                                 layout.ringStrips * layout.rowsPerStrip},
                                       {}, std::move(arrival));
                }
            } else {
                sharedMemory = false; // no segment: the socket for the rest of the run
            }
        }
        // Reached when shared memory is off or its first strip was refused. In the refused case
        // the strips object is already gone, discarding its other replies, and only this read goes
        // through the socket; shared memory stays on.
        xcb_generic_error_t *error = nullptr;
        xcb_get_image_reply_t *reply =
            xcb_get_image_reply(connection,
                                xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, qint16(x),
                                              qint16(y), quint16(width), quint16(height), ~0u),
                                &error);
        std::free(error);
        // The reply is the pixel storage: the view points into it, and the shared_ptr keeps it
        // until the WindowImage drops it.
        const std::shared_ptr<xcb_get_image_reply_t> image(reply, std::free);
        // At 32 bits per pixel each row is exactly width * 4 bytes, so a reply shorter than stride
        // * height is refused.
        if (!image || !pixelsUsable(image->depth, image->visual, visual) ||
            std::size_t(xcb_get_image_data_length(image.get())) < bytes)
            return std::nullopt;
        return WindowImage(
            PixelView{xcb_get_image_data(image.get()), width, height, stride, PixelOrder::bgrx}, image);
    }
};

WindowImage::WindowImage(PixelView pixels, std::shared_ptr<const void> storage, RowArrival arrival)
    : m_pixels(pixels), m_storage(std::move(storage)), m_arrival(std::move(arrival))
{
}

std::optional<PixelView> WindowImage::pixels() const
{
    // A ring never holds every row at once, so only a whole image gives a view, and only after
    // every row has been awaited.
    if (m_pixels.ringRows || !awaitRows(m_pixels.height))
        return std::nullopt;
    return m_pixels;
}

QImage WindowImage::toImage() const
{
    // Each pixel is rebuilt from the blue, green and red bytes of the bgrx order, and the padding
    // byte is dropped. A failed allocation gives a null image, and the loop never runs.
    QImage image(m_pixels.width, m_pixels.height, QImage::Format_RGB32);
    for (int row = 0; row < m_pixels.height && !image.isNull(); ++row) {
        // Rows are awaited one at a time, so a ring is consumed as it fills. A failed strip
        // returns an empty image.
        if (!awaitRows(row + 1))
            return {};
        const uchar *source = m_pixels.row(row);
        auto *target = reinterpret_cast<QRgb *>(image.scanLine(row));
        for (int column = 0; column < m_pixels.width; ++column)
            target[column] = qRgb(source[column * 4 + 2], source[column * 4 + 1], source[column * 4]);
    }
    return image;
}

WindowServer::WindowServer(std::unique_ptr<Private> p) : d(std::move(p)) {}
WindowServer::~WindowServer() = default;

xcb_connection_t *WindowServer::connection() const
{
    return d->connection;
}

std::unique_ptr<WindowServer> WindowServer::connect(const QByteArray &display, ImageTransport transport)
{
    auto d = std::make_unique<Private>();
    int screenNumber = 0;
    // An empty display name passes null, which makes xcb_connect use the DISPLAY environment
    // variable and fill in screenNumber from it.
    d->connection = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screenNumber);
    if (!d->connection || xcb_connection_has_error(d->connection))
        return nullptr;
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(d->connection));
    // Walks to the screen the display name chose; a number beyond the server's screens gives
    // nothing.
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem)
        return nullptr;
    d->screen = screens.data;

    // One name per AtomName, in the same order. The null entry sits at compositingSelection, whose
    // name is built per screen below.
    static const char *const names[atomCount] = {"_NET_CLIENT_LIST_STACKING",
                                                 "_NET_WM_NAME",
                                                 "UTF8_STRING",
                                                 "_NET_WM_STATE",
                                                 "_NET_WM_STATE_ABOVE",
                                                 "_NET_WM_STATE_BELOW",
                                                 "_NET_WM_STATE_HIDDEN",
                                                 "_NET_WM_WINDOW_TYPE",
                                                 "_NET_WM_WINDOW_TYPE_NORMAL",
                                                 "_NET_WM_WINDOW_TYPE_DIALOG",
                                                 "_NET_WM_WINDOW_TYPE_DESKTOP",
                                                 "_NET_WM_WINDOW_TYPE_DOCK",
                                                 "_NET_WM_WINDOW_TYPE_TOOLBAR",
                                                 "_NET_WM_WINDOW_TYPE_MENU",
                                                 "_NET_WM_WINDOW_TYPE_UTILITY",
                                                 "_NET_WM_WINDOW_TYPE_SPLASH",
                                                 "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
                                                 "_NET_WM_WINDOW_TYPE_POPUP_MENU",
                                                 "_NET_WM_WINDOW_TYPE_TOOLTIP",
                                                 "_NET_WM_WINDOW_TYPE_NOTIFICATION",
                                                 "_NET_WM_WINDOW_TYPE_COMBO",
                                                 "_NET_WM_WINDOW_TYPE_DND",
                                                 "WM_STATE",
                                                 nullptr};
    // A compositing manager owns the selection _NET_WM_CM_S followed by the screen number, for
    // example _NET_WM_CM_S0 for screen 0.
    const QByteArray selectionName = "_NET_WM_CM_S" + QByteArray::number(screenNumber);
    std::array<xcb_intern_atom_cookie_t, atomCount> cookies{};
    // Every atom is requested before any reply is read, costing one round trip in all.
    for (int i = 0; i < atomCount; ++i) {
        const char *name = i == compositingSelection ? selectionName.constData() : names[i];
        cookies[i] = xcb_intern_atom(d->connection, 0, quint16(std::strlen(name)), name);
    }
    for (int i = 0; i < atomCount; ++i) {
        xcb_generic_error_t *error = nullptr;
        const auto reply = take(xcb_intern_atom_reply(d->connection, cookies[i], &error), error);
        // Any atom that cannot be interned fails the whole connection.
        if (!reply)
            return nullptr;
        d->atoms[i] = reply->atom;
    }

    if (const auto *extension = xcb_get_extension_data(d->connection, &xcb_res_id);
        extension && extension->present) {
        xcb_generic_error_t *error = nullptr;
        const auto version = take(
            xcb_res_query_version_reply(d->connection, xcb_res_query_version(d->connection, 1, 2), &error),
            error);
        // QueryClientIds needs X-Resource 1.2: server versions 1.2 and 2.0 qualify, 1.1 does not.
        d->resourceExtension = version && (version->server_major > 1 ||
                                           (version->server_major == 1 && version->server_minor >= 2));
    }
    if (const auto *extension = xcb_get_extension_data(d->connection, &xcb_composite_id);
        extension && extension->present) {
        xcb_generic_error_t *error = nullptr;
        const auto version =
            take(xcb_composite_query_version_reply(d->connection,
                                                   xcb_composite_query_version(d->connection, 0, 4), &error),
                 error);
        // NameWindowPixmap needs Composite 0.2: versions 0.2 and 1.0 qualify, 0.1 does not.
        d->compositeExtension = version && (version->major_version > 0 || version->minor_version >= 2);
    }
    // Shared memory is tried only when the transport asks for it. The segment object exists
    // whenever the extension does, even if the version query failed.
    if (const auto *extension = xcb_get_extension_data(d->connection, &xcb_shm_id);
        transport == ImageTransport::sharedMemoryWhereOffered && extension && extension->present) {
        xcb_generic_error_t *error = nullptr;
        const auto version = take(
            xcb_shm_query_version_reply(d->connection, xcb_shm_query_version(d->connection), &error), error);
        d->sharedMemory = bool(version);
        d->segment = std::make_unique<SharedSegment>(d->connection);
    }
    // A connection broken by any request above fails connect() instead of handing out a dead
    // server.
    if (xcb_connection_has_error(d->connection))
        return nullptr;
    return std::unique_ptr<WindowServer>(new WindowServer(std::move(d)));
}

std::vector<CandidateWindow> WindowServer::clientWindows()
{
    d->checkConnection();
    // Read from the root window. If no window manager publishes the list, the list is empty and
    // there are no candidates.
    const auto stacking = Private::longs(
        d->property(d->askProperty(d->screen->root, d->atoms[netClientListStacking], XCB_ATOM_WINDOW), 32));

    // Holds every cookie for one window, so all requests can leave before any reply is read.
    struct Pending {
        xcb_window_t window;
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_get_property_cookie_t netName, name, windowClass, state, type, wmState;
        xcb_res_query_client_ids_cookie_t owner;
        bool askedOwner;
    };
    std::vector<Pending> pending;
    pending.reserve(stacking.size());
    // The stacking list runs bottom to top; candidates are reported top to bottom.
    for (auto it = stacking.rbegin(); it != stacking.rend(); ++it) {
        const xcb_window_t window = *it;
        // Queues nine requests per window, or eight without X-Resource. The next loop collects the
        // replies, so listing costs about one round trip rather than one per window.
        pending.push_back({window, xcb_get_window_attributes(d->connection, window),
                           xcb_get_geometry(d->connection, window),
                           d->askProperty(window, d->atoms[netWmName], d->atoms[utf8String]),
                           d->askProperty(window, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY),
                           d->askProperty(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING),
                           d->askProperty(window, d->atoms[netWmState], XCB_ATOM_ATOM),
                           d->askProperty(window, d->atoms[netWmWindowType], XCB_ATOM_ATOM),
                           d->askProperty(window, d->atoms[wmState], d->atoms[wmState]),
                           d->resourceExtension ? d->askOwner(window) : xcb_res_query_client_ids_cookie_t{},
                           d->resourceExtension});
    }

    std::vector<CandidateWindow> windows;
    // Every reply of a window is taken before the window may be skipped, so no reply is left
    // queued for a window that vanished.
    for (const Pending &p : pending) {
        xcb_generic_error_t *error = nullptr;
        const auto attributes =
            take(xcb_get_window_attributes_reply(d->connection, p.attributes, &error), error);
        const auto geometry = take(xcb_get_geometry_reply(d->connection, p.geometry, &error), error);
        const auto netName = d->property(p.netName, 8);
        xcb_atom_t nameType = XCB_ATOM_NONE;
        const auto name = d->property(p.name, 8, &nameType);
        const auto windowClass = d->property(p.windowClass, 8);
        const auto states = Private::longs(d->property(p.state, 32));
        const auto types = Private::longs(d->property(p.type, 32));
        const auto wmState = Private::longs(d->property(p.wmState, 32));
        const std::optional<qint32> pid = p.askedOwner ? d->owner(p.owner) : std::nullopt;
        if (!attributes || !geometry)
            continue; // gone since the list was read

        CandidateWindow candidate;
        candidate.windowId = p.window;
        candidate.width = geometry->width;
        candidate.height = geometry->height;
        // Title preference: _NET_WM_NAME first, then WM_NAME as UTF-8 or Latin-1 according to its
        // actual type. Any other type leaves the title empty.
        if (netName)
            candidate.title = QString::fromUtf8(*netName);
        else if (name && nameType == d->atoms[utf8String])
            candidate.title = QString::fromUtf8(*name);
        else if (name && nameType == XCB_ATOM_STRING)
            candidate.title = QString::fromLatin1(*name);

        auto hasState = [&](AtomName atom) {
            return std::find(states.begin(), states.end(), d->atoms[atom]) != states.end();
        };
        // EWMH lists types in preference order, so the first recognized type decides. Unknown
        // types are passed over, and a window with no recognized type counts as ordinary.
        bool ordinaryType = true;
        for (const quint32 type : types) {
            bool known = false;
            for (int atom = typeNormal; atom <= typeDnd; ++atom)
                known = known || type == d->atoms[atom];
            if (known) {
                ordinaryType = type == d->atoms[typeNormal] || type == d->atoms[typeDialog];
                break;
            }
        }
        candidate.layerZero = ordinaryType && !hasState(netWmStateAbove) && !hasState(netWmStateBelow);
        // A window without WM_STATE is not treated as iconic.
        candidate.onScreen = attributes->map_state == XCB_MAP_STATE_VIEWABLE && !hasState(netWmStateHidden) &&
                             !(!wmState.empty() && wmState.front() == kIconicState);

        // Without a process id the window gets no owner, whatever its class.
        if (pid) {
            QString className;
            if (windowClass) {
                // WM_CLASS holds instance and class, each ended by a zero byte. Editor-instance,
                // zero, Editor, zero splits into three pieces with an empty last one, and the
                // class is the second.
                const QList<QByteArray> parts = windowClass->split('\0');
                if (parts.size() >= 2)
                    className = QString::fromLocal8Bit(parts[1]);
            }
            candidate.owner = applicationOf(*pid, className);
        }
        windows.push_back(std::move(candidate));
    }
    // A connection that broke while the replies were read throws instead of returning a partial
    // list.
    d->checkConnection();
    return windows;
}

std::optional<qint32> WindowServer::ownerProcessId(quint32 window)
{
    d->checkConnection();
    // Without X-Resource no process id can be learned.
    if (!d->resourceExtension)
        return std::nullopt;
    return d->owner(d->askOwner(window));
}

bool WindowServer::compositingManagerRuns()
{
    xcb_generic_error_t *error = nullptr;
    // Any window owning the compositing selection means a compositing manager runs on this screen.
    // A failed request gives false.
    const auto owner = take(
        xcb_get_selection_owner_reply(
            d->connection, xcb_get_selection_owner(d->connection, d->atoms[compositingSelection]), &error),
        error);
    return owner && owner->owner != XCB_WINDOW_NONE;
}

void WindowServer::setBeforeDirectRead(std::function<void()> hook)
{
    d->beforeDirectRead = std::move(hook);
}

bool WindowServer::holdsServerGrab() const
{
    return d->grabbed;
}

bool WindowServer::lastReadShared() const
{
    return d->lastReadShared;
}

// Returns nothing for an unmapped, empty or vanished window, for a covered window when no
// compositor runs, or for pixels in an unusable format. Throws when the connection is already
// broken on entry.
std::optional<WindowImage> WindowServer::grab(quint32 window, RowBuffer buffer)
{
    d->checkConnection();
    xcb_connection_t *c = d->connection;
    xcb_generic_error_t *error = nullptr;
    // The segment is made (and its pages mapped) before the server grab, so that other clients do
    // not wait for it: a ring's size is known beforehand, a whole image's is the window's.
    if (d->sharedMemory && buffer == RowBuffer::ring) {
        // A ring's segment size is fixed at 4 strips of 512 KiB, 2 MiB in all, which every ring
        // layout fits.
        d->prepareSegment(std::size_t(kRingStrips) * kStripBytes);
    } else if (d->sharedMemory) {
        // A whole image needs the window's size, costing one round trip before the grab. If the
        // size changes meanwhile, readImage() resizes the segment under the grab.
        const auto size = take(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), &error), error);
        if (size)
            d->prepareSegment(StripLayout(size->width, size->height, buffer).bytes);
    }

    // Each round trip waits for the server to be scheduled: everything the checks need goes out
    // in one flight, under the grab. Without a compositor the screen holds whatever is on top:
    // the coverage check and the read must see the same stacking, so nobody may map, move or
    // raise a window in between; with one, the strips must come from one state of the pixmap.
    const auto hold = std::make_shared<ReadHold>(c, d->grabbed);
    // The owner is asked under the grab, so a compositor that starts or stops cannot switch the
    // path after the check. Without Composite the composited path is never taken.
    const xcb_get_selection_owner_cookie_t ownerCookie =
        d->compositeExtension ? xcb_get_selection_owner(c, d->atoms[compositingSelection])
                              : xcb_get_selection_owner_cookie_t{};
    const auto attributesCookie = xcb_get_window_attributes(c, window);
    const auto geometryCookie = xcb_get_geometry(c, window);
    const auto treeCookie = xcb_query_tree(c, window);
    // The window's inner origin in root coordinates, used by the coverage check.
    const auto originCookie = xcb_translate_coordinates(c, window, d->screen->root, 0, 0);
    const auto rootTreeCookie = xcb_query_tree(c, d->screen->root);
    bool composited = false;
    if (d->compositeExtension) {
        const auto owner = take(xcb_get_selection_owner_reply(c, ownerCookie, &error), error);
        composited = owner && owner->owner != XCB_WINDOW_NONE;
    }
    const auto attributes = take(xcb_get_window_attributes_reply(c, attributesCookie, &error), error);
    const auto geometry = take(xcb_get_geometry_reply(c, geometryCookie, &error), error);
    const auto tree = take(xcb_query_tree_reply(c, treeCookie, &error), error);
    const auto origin = take(xcb_translate_coordinates_reply(c, originCookie, &error), error);
    const auto rootTree = take(xcb_query_tree_reply(c, rootTreeCookie, &error), error);
    // Refuses an unmapped, zero-sized or vanished window. Every reply has already been collected
    // at this point.
    if (!attributes || !geometry || !tree || attributes->map_state != XCB_MAP_STATE_VIEWABLE ||
        geometry->width == 0 || geometry->height == 0)
        return std::nullopt;
    const auto topLevel = d->topLevel(window, *tree.value);
    if (!topLevel)
        return std::nullopt;
    // With a compositor the pixmap holds the window's own pixels, so coverage does not matter.
    if (composited)
        return grabComposited(window, *topLevel, *attributes.value, *geometry.value, buffer, hold);
    // A covered window's visible pixels are the covering window's: refuse.
    if (!origin || d->covered(rootTree.value, *topLevel, origin->dst_x, origin->dst_y, geometry->width,
                              geometry->height))
        return std::nullopt;
    if (d->beforeDirectRead)
        d->beforeDirectRead();
    // Reads the window itself at its own origin, in its own visual.
    return d->readImage(window, attributes->visual, 0, 0, geometry->width, geometry->height, buffer, hold);
}

std::optional<WindowImage> WindowServer::grabComposited(quint32 window, quint32 topLevel,
                                                        const xcb_get_window_attributes_reply_t &attributes,
                                                        const xcb_get_geometry_reply_t &geometry,
                                                        RowBuffer buffer,
                                                        const std::shared_ptr<ReadHold> &hold)
{
    xcb_connection_t *c = d->connection;
    xcb_generic_error_t *error = nullptr;
    // The top-level's off-screen pixmap holds the window's own pixels even where others cover it;
    // a window that is its own top-level lies at its origin, in its own visual.
    int x = 0;
    int y = 0;
    xcb_visualid_t visual = attributes.visual;
    // A window inside a frame lies at an offset in the frame's pixmap, whose pixels follow the
    // frame's visual. Both facts are fetched in one round trip together.
    if (topLevel != window) {
        const auto offsetCookie = xcb_translate_coordinates(c, window, topLevel, 0, 0);
        const auto topAttributesCookie = xcb_get_window_attributes(c, topLevel);
        const auto offset = take(xcb_translate_coordinates_reply(c, offsetCookie, &error), error);
        const auto topAttributes =
            take(xcb_get_window_attributes_reply(c, topAttributesCookie, &error), error);
        if (!offset || !topAttributes)
            return std::nullopt;
        x = offset->dst_x;
        y = offset->dst_y;
        visual = topAttributes->visual;
    }
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    // Checked, at the cost of a round trip. A top-level that the server refuses to name, such as
    // one that is not redirected, gives nothing.
    const xcb_void_cookie_t named = xcb_composite_name_window_pixmap_checked(c, topLevel, pixmap);
    if (xcb_generic_error_t *failure = xcb_request_check(c, named)) {
        std::free(failure);
        return std::nullopt;
    }
    // From here the hold owns the pixmap, which is freed with the grab's release after the last
    // strip is requested.
    hold->freePixmap(pixmap);
    return d->readImage(pixmap, visual, x, y, geometry.width, geometry.height, buffer, hold);
}

OwningApplication applicationOf(qint32 processId, const QString &windowClass)
{
    // The window class fills both the identifier and the name until a bundle supplies better ones;
    // every failure below returns these values.
    OwningApplication application;
    application.processId = processId;
    application.bundleIdentifier = windowClass;
    application.applicationName = windowClass;
    // The executable's path from procfs. It is empty when the process is gone or the link cannot
    // be read.
    const QString executable = QFileInfo(QStringLiteral("/proc/%1/exe").arg(processId)).symLinkTarget();
    if (executable.isEmpty())
        return application;
    const auto bundlePath = Bundle::containingBundlePath(executable);
    if (!bundlePath)
        return application;
    const Bundle bundle(*bundlePath);
    const auto identifier = bundle.identifier();
    if (!identifier)
        return application;
    application.bundleIdentifier = *identifier;
    const auto displayName = bundle.infoString(QStringLiteral("CFBundleDisplayName"));
    const auto name = bundle.infoString(QStringLiteral("CFBundleName"));
    // Name preference: CFBundleDisplayName, then CFBundleName, then the bundle directory's name
    // without its last four characters, so Editor.app gives Editor.
    if (displayName && !displayName->isEmpty())
        application.applicationName = *displayName;
    else if (name && !name->isEmpty())
        application.applicationName = *name;
    else
        application.applicationName = QFileInfo(*bundlePath).fileName().chopped(4);
    return application;
}

} // namespace veltrano
