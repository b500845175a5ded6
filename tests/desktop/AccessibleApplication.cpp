/*
 * These helpers let desktop tests find, inspect and operate the widgets of one running application
 * over AT-SPI. AccessibleElement owns exactly one GObject reference to an AtspiAccessible: copies
 * add a reference, moves transfer it, and the destructor drops it. Most of its getters clear the
 * AT-SPI cache first, so names, states, children and text reflect the screen as it is now.
 * AccessibleApplication sets the bus address and initialises AT-SPI, finds the desktop child whose
 * process id equals `m_processId`, and walks its tree breadth-first through showing elements to
 * find matches or the focus; it also generates keyboard input. AccessibleEvents records events of
 * the requested types, each with its own reference to the source, and FocusAnnouncements reads the
 * newest focus gain from them.
 */
#include "AccessibleApplication.h"

#include <algorithm>
#include <deque>
#include <utility>

namespace veltrano::test {

namespace {

// A walk stops here: the sign-in screen has a few hundred elements.
constexpr int kMaxElements = 5000;

// Answers whether a call succeeded, and forgets its error.
bool succeeded(GError *&error)
{
    // The error pointer is taken by reference and reset to null, so one variable can be reused
    // across several calls, as the loops in `actions` and `act` do.
    if (!error)
        return true;
    g_error_free(error);
    error = nullptr;
    return false;
}

QString takeText(gchar *text)
{
    // The returned string is always freed, even after a failed call; `fromUtf8` of a null pointer
    // gives an empty QString.
    QString result = QString::fromUtf8(text);
    g_free(text);
    return result;
}

std::optional<AccessibleElement> childAt(AtspiAccessible *parent, int index)
{
    GError *error = nullptr;
    AtspiAccessible *child = atspi_accessible_get_child_at_index(parent, index, &error);
    // Any child returned alongside an error is released. On success, AccessibleElement takes over
    // the reference the call returned.
    if (!succeeded(error) || !child) {
        if (child)
            g_object_unref(child);
        return std::nullopt;
    }
    return AccessibleElement(child);
}

int childCount(AtspiAccessible *object)
{
    GError *error = nullptr;
    const int count = atspi_accessible_get_child_count(object, &error);
    // An error counts as zero children, so the loops that call this one simply skip the element.
    return succeeded(error) ? count : 0;
}

} // namespace

AccessibleElement::~AccessibleElement()
{
    if (m_object)
        g_object_unref(m_object);
}

AccessibleElement::AccessibleElement(AccessibleElement &&other) noexcept
    : m_object(std::exchange(other.m_object, nullptr))
{
}

AccessibleElement &AccessibleElement::operator=(AccessibleElement &&other) noexcept
{
    // Swapping hands the old object to `other`, whose destructor releases it.
    std::swap(m_object, other.m_object);
    return *this;
}

AccessibleElement::AccessibleElement(const AccessibleElement &other)
    : m_object(other.m_object ? static_cast<AtspiAccessible *>(g_object_ref(other.m_object)) : nullptr)
{
}

AccessibleElement &AccessibleElement::operator=(const AccessibleElement &other)
{
    // The reference is taken before the old object is released, so assigning an element to itself
    // keeps its object alive.
    AccessibleElement copy(other);
    std::swap(m_object, copy.m_object);
    return *this;
}

QString AccessibleElement::path() const
{
    // This reads the object path stored locally on the AtspiObject, with no call over the bus. It
    // requires a non-null object.
    return QString::fromUtf8(ATSPI_OBJECT(m_object)->path);
}

AtspiRole AccessibleElement::role() const
{
    GError *error = nullptr;
    const AtspiRole role = atspi_accessible_get_role(m_object, &error);
    // ATSPI_ROLE_INVALID on error, which matches no real role.
    return succeeded(error) ? role : ATSPI_ROLE_INVALID;
}

QString AccessibleElement::name() const
{
    // The cache is cleared first so that a name changed since the last read is reported as it is
    // now.
    atspi_accessible_clear_cache(m_object);
    GError *error = nullptr;
    gchar *name = atspi_accessible_get_name(m_object, &error);
    const bool named = succeeded(error);
    const QString result = takeText(name);
    return named ? result : QString();
}

QString AccessibleElement::description() const
{
    atspi_accessible_clear_cache(m_object);
    GError *error = nullptr;
    gchar *description = atspi_accessible_get_description(m_object, &error);
    const bool described = succeeded(error);
    const QString result = takeText(description);
    return described ? result : QString();
}

QStringList AccessibleElement::actions() const
{
    AtspiAction *action = atspi_accessible_get_action_iface(m_object);
    if (!action)
        return {};
    QStringList names;
    GError *error = nullptr;
    const int count = atspi_action_get_n_actions(action, &error);
    // Only a failed action count ends the loop early. A failed name is cleared by `succeeded` at
    // the next line, so that index is skipped and the loop goes on.
    for (int index = 0; succeeded(error) && index < count; ++index) {
        gchar *name = atspi_action_get_action_name(action, index, &error);
        const bool named = succeeded(error);
        const QString text = takeText(name);
        if (named)
            names.append(text);
    }
    g_object_unref(action);
    return names;
}

std::optional<AccessibleElement> AccessibleElement::parent() const
{
    atspi_accessible_clear_cache(m_object);
    GError *error = nullptr;
    AtspiAccessible *parent = atspi_accessible_get_parent(m_object, &error);
    if (!succeeded(error) || !parent) {
        if (parent)
            g_object_unref(parent);
        return std::nullopt;
    }
    return AccessibleElement(parent);
}

std::vector<AccessibleElement> AccessibleElement::children() const
{
    atspi_accessible_clear_cache(m_object);
    std::vector<AccessibleElement> result;
    const int count = childCount(m_object);
    for (int index = 0; index < count; ++index) {
        // Children that cannot be fetched are left out, so the vector may hold fewer than `count`
        // elements.
        if (std::optional<AccessibleElement> child = childAt(m_object, index))
            result.push_back(std::move(*child));
    }
    return result;
}

bool AccessibleElement::has(AtspiStateType state) const
{
    atspi_accessible_clear_cache(m_object);
    AtspiStateSet *states = atspi_accessible_get_state_set(m_object);
    if (!states)
        return false;
    const bool result = atspi_state_set_contains(states, state);
    g_object_unref(states);
    return result;
}

std::optional<QString> AccessibleElement::text() const
{
    atspi_accessible_clear_cache(m_object);
    AtspiText *text = atspi_accessible_get_text_iface(m_object);
    if (!text)
        return std::nullopt;
    GError *error = nullptr;
    // Offsets 0 to -1 request the whole text. A null optional (no text interface, an error, or no
    // string) is kept distinct from an empty text.
    gchar *contents = atspi_text_get_text(text, 0, -1, &error);
    // The interface is released before the result is checked, so it is freed on every path.
    g_object_unref(text);
    if (!succeeded(error) || !contents) {
        g_free(contents);
        return std::nullopt;
    }
    return takeText(contents);
}

bool AccessibleElement::grabFocus() const
{
    AtspiComponent *component = atspi_accessible_get_component_iface(m_object);
    if (!component)
        return false;
    GError *error = nullptr;
    const bool granted = atspi_component_grab_focus(component, &error);
    g_object_unref(component);
    return succeeded(error) && granted;
}

bool AccessibleElement::act(const QString &name) const
{
    AtspiAction *action = atspi_accessible_get_action_iface(m_object);
    if (!action)
        return false;
    bool done = false;
    GError *error = nullptr;
    const int count = atspi_action_get_n_actions(action, &error);
    for (int index = 0; succeeded(error) && index < count && !done; ++index) {
        gchar *actionName = atspi_action_get_action_name(action, index, &error);
        const bool named = succeeded(error);
        // `takeText` is called first so the name is freed even when the call failed. The action
        // runs only when the name matches and was read without error.
        if (takeText(actionName) == name && named) {
            const bool ran = atspi_action_do_action(action, index, &error);
            // The loop ends once an action has run. An error from the action is cleared, so the
            // search continues with the next index.
            done = succeeded(error) && ran;
        }
    }
    g_object_unref(action);
    return done;
}

bool AccessibleApplication::connect(const QString &address)
{
    // Set before `atspi_init` so the library connects to the given bus instead of the session
    // default.
    qputenv("AT_SPI_BUS_ADDRESS", address.toUtf8());
    // 0: connected now, 1: connected earlier.
    const int status = atspi_init();
    return status == 0 || status == 1;
}

void AccessibleApplication::disconnect()
{
    atspi_exit();
}

std::optional<AccessibleElement> AccessibleApplication::application() const
{
    // The element adopts the desktop reference and releases it on every return.
    AccessibleElement desktop(atspi_get_desktop(0));
    if (!desktop.get())
        return std::nullopt;
    const int count = childCount(desktop.get());
    for (int index = 0; index < count; ++index) {
        std::optional<AccessibleElement> candidate = childAt(desktop.get(), index);
        if (!candidate)
            continue;
        GError *error = nullptr;
        const guint processId = atspi_accessible_get_process_id(candidate->get(), &error);
        // The process id is widened to qint64 before it is compared with `m_processId`.
        if (succeeded(error) && qint64(processId) == m_processId)
            return candidate;
    }
    return std::nullopt;
}

std::vector<AccessibleElement>
AccessibleApplication::walk(const std::function<bool(const AccessibleElement &)> &matches, bool first) const
{
    std::vector<AccessibleElement> found;
    std::optional<AccessibleElement> root = application();
    if (!root)
        return found;
    // Names and states change with every stage of the screen.
    atspi_accessible_clear_cache(root->get());
    std::deque<AccessibleElement> queue;
    queue.push_back(std::move(*root));
    int examined = 0;
    // The cap counts elements taken from the queue, hidden ones included. The queue itself may
    // grow past it.
    while (!queue.empty() && examined < kMaxElements) {
        AccessibleElement element = std::move(queue.front());
        queue.pop_front();
        ++examined;
        // What is hidden hides its children too; the application itself is no widget.
        if (examined > 1 && !element.has(ATSPI_STATE_SHOWING))
            continue;
        const int count = childCount(element.get());
        for (int index = 0; index < count; ++index) {
            if (std::optional<AccessibleElement> child = childAt(element.get(), index))
                queue.push_back(std::move(*child));
        }
        // Children are queued before matching, so with `first` set the result is the shallowest
        // match, taken in breadth-first order.
        if (examined > 1 && matches(element)) {
            found.push_back(std::move(element));
            if (first)
                return found;
        }
    }
    return found;
}

std::optional<AccessibleElement> AccessibleApplication::showing(AtspiRole role, const QString &name) const
{
    std::vector<AccessibleElement> found = walk(
        [&](const AccessibleElement &element) { return element.role() == role && element.name() == name; },
        true);
    if (found.empty())
        return std::nullopt;
    return std::move(found.front());
}

std::vector<AccessibleElement>
AccessibleApplication::showingAll(const std::function<bool(const AccessibleElement &)> &matches) const
{
    return walk(matches, false);
}

std::optional<AccessibleElement> AccessibleApplication::focused() const
{
    std::vector<AccessibleElement> found =
        walk([](const AccessibleElement &element) { return element.has(ATSPI_STATE_FOCUSED); }, true);
    if (found.empty())
        return std::nullopt;
    return std::move(found.front());
}

bool AccessibleApplication::type(const QString &text)
{
    GError *error = nullptr;
    // With ATSPI_KEY_STRING the keysym argument is unused and the UTF-8 text is typed as a whole.
    const bool sent = atspi_generate_keyboard_event(0, text.toUtf8().constData(), ATSPI_KEY_STRING, &error);
    return succeeded(error) && sent;
}

bool AccessibleApplication::pressKey(unsigned int keysym)
{
    GError *error = nullptr;
    const bool sent = atspi_generate_keyboard_event(keysym, nullptr, ATSPI_KEY_SYM, &error);
    return succeeded(error) && sent;
}

namespace {

const char *const kFocusEvent = "object:state-changed:focused";

} // namespace

AccessibleEvents::AccessibleEvents(const QStringList &types)
    : m_types(types), m_listener(atspi_event_listener_new(&AccessibleEvents::receive, this, nullptr))
{
    m_listening = true;
    for (const QString &type : m_types) {
        GError *error = nullptr;
        const bool registered = atspi_event_listener_register(m_listener, type.toUtf8().constData(), &error);
        // `m_listening` stays true only if every type registers, and with no types it stays true.
        // After one failure the remaining types are still registered.
        m_listening = succeeded(error) && registered && m_listening;
    }
}

AccessibleEvents::~AccessibleEvents()
{
    for (const QString &type : m_types) {
        GError *error = nullptr;
        atspi_event_listener_deregister(m_listener, type.toUtf8().constData(), &error);
        // Deregistration errors are cleared and ignored, and the listener is released afterwards
        // in every case.
        succeeded(error);
    }
    g_object_unref(m_listener);
}

void AccessibleEvents::receive(AtspiEvent *event, void *self)
{
    // The listener gets a copy of the event of its own.
    if (event->source) {
        // The source gets a reference of its own, so the recorded element outlives the event freed
        // below.
        static_cast<AccessibleEvents *>(self)->m_events.push_back(
            {QString::fromUtf8(event->type), event->detail1,
             AccessibleElement(static_cast<AtspiAccessible *>(g_object_ref(event->source)))});
    }
    // The event is freed whether or not it was recorded.
    g_boxed_free(ATSPI_TYPE_EVENT, event);
}

FocusAnnouncements::FocusAnnouncements() : m_events({QString::fromLatin1(kFocusEvent)}) {}

std::optional<AccessibleElement> FocusAnnouncements::latest() const
{
    const std::vector<AccessibleEvents::Event> &events = m_events.received();
    // Detail 1: gained the focus (0 is its loss).
    const auto gained = std::find_if(events.rbegin(), events.rend(),
                                     [](const AccessibleEvents::Event &event) { return event.detail == 1; });
    if (gained == events.rend())
        return std::nullopt;
    return gained->source;
}

} // namespace veltrano::test
