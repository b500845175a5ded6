#include "task-frame/AccessibilityTree.h"

#include <atspi/atspi.h>

#include <deque>
#include <optional>
#include <utility>
#include <vector>

namespace veltrano {

namespace {

// An owned reference to an accessible object.
class Element {
public:
    Element() = default;
    explicit Element(AtspiAccessible *object) : m_object(object) {}
    ~Element()
    {
        if (m_object)
            g_object_unref(m_object);
    }
    Element(Element &&other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    Element &operator=(Element &&other) noexcept
    {
        std::swap(m_object, other.m_object);
        return *this;
    }
    Element(const Element &) = delete;
    Element &operator=(const Element &) = delete;

    AtspiAccessible *get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

    std::optional<int> childCount() const
    {
        GError *error = nullptr;
        const int count = atspi_accessible_get_child_count(m_object, &error);
        if (error) {
            g_error_free(error);
            return std::nullopt;
        }
        return count;
    }

    Element child(int index) const
    {
        GError *error = nullptr;
        AtspiAccessible *object = atspi_accessible_get_child_at_index(m_object, index, &error);
        if (error) {
            g_error_free(error);
            if (object)
                g_object_unref(object);
            return Element();
        }
        return Element(object);
    }

    std::optional<QString> name() const
    {
        GError *error = nullptr;
        gchar *text = atspi_accessible_get_name(m_object, &error);
        if (error || !text) {
            if (error)
                g_error_free(error);
            g_free(text);
            return std::nullopt;
        }
        QString result = QString::fromUtf8(text);
        g_free(text);
        return result;
    }

    std::optional<AtspiRole> role() const
    {
        GError *error = nullptr;
        const AtspiRole value = atspi_accessible_get_role(m_object, &error);
        if (error) {
            g_error_free(error);
            return std::nullopt;
        }
        return value;
    }

    bool focused() const
    {
        AtspiStateSet *states = atspi_accessible_get_state_set(m_object);
        if (!states)
            return false;
        const bool result = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
        g_object_unref(states);
        return result;
    }

    std::optional<qint32> processId() const
    {
        GError *error = nullptr;
        const guint pid = atspi_accessible_get_process_id(m_object, &error);
        if (error) {
            g_error_free(error);
            return std::nullopt;
        }
        return qint32(pid);
    }

private:
    AtspiAccessible *m_object = nullptr;
};

// The accessibility library asks the session bus for the accessibility bus, and the bus library
// starts a session bus (and with it an accessibility bus) of its own when no address is known.
// Those would outlive the tool: without a known bus the tree is simply unreadable.
bool busKnown()
{
    if (!qEnvironmentVariableIsEmpty("AT_SPI_BUS_ADDRESS"))
        return true;
    const QByteArray session = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    return !session.isEmpty() && !session.contains("autolaunch:");
}

bool initialised()
{
    if (!busKnown())
        return false;
    // 0: connected now, 1: connected earlier; anything else: no accessibility bus.
    const int status = atspi_init();
    return status == 0 || status == 1;
}

Element applicationOf(qint32 processId)
{
    Element desktop(atspi_get_desktop(0));
    if (!desktop)
        return Element();
    const int count = desktop.childCount().value_or(0);
    for (int i = 0; i < count; ++i) {
        Element application = desktop.child(i);
        if (application && application.processId() == processId)
            return application;
    }
    return Element();
}

// AT-SPI has no "focused element of an application": look for the focused state in all of the
// application's windows, breadth first, with a bound of its own. The walk's 16 children per element
// would hide a focused password field behind a long row of labels.
Element focusedElement(const std::vector<Element> &windows)
{
    std::deque<Element> queue;
    for (const Element &window : windows)
        queue.emplace_back(static_cast<AtspiAccessible *>(g_object_ref(window.get())));
    int examined = 0;
    while (!queue.empty() && examined < AccessibilityTree::kFocusSearchElements) {
        Element element = std::move(queue.front());
        queue.pop_front();
        ++examined;
        if (element.focused())
            return element;
        const int count = element.childCount().value_or(0);
        for (int i = 0; i < count && int(queue.size()) + examined < AccessibilityTree::kFocusSearchElements;
             ++i) {
            if (Element child = element.child(i))
                queue.push_back(std::move(child));
        }
    }
    return Element();
}

bool refuses(AtspiRole role)
{
    switch (role) {
    case ATSPI_ROLE_PASSWORD_TEXT: // the secure text field
    case ATSPI_ROLE_DIALOG:        // sheets and dialogs
    case ATSPI_ROLE_ALERT:
    case ATSPI_ROLE_FILE_CHOOSER: return true;
    default: return false;
    }
}

} // namespace

bool AccessibilityTree::reachable()
{
    if (!initialised())
        return false;
    Element desktop(atspi_get_desktop(0));
    return desktop && desktop.childCount().has_value();
}

bool AccessibilityTree::permits(qint32 processId, const QString &title)
{
    if (!initialised())
        return false;
    Element application = applicationOf(processId);
    if (!application)
        return false;
    // Every check reads the tree afresh; a sheet may have opened since the last one.
    atspi_accessible_clear_cache(application.get());

    const auto windowCount = application.childCount();
    if (!windowCount)
        return false;
    std::vector<Element> windows;
    for (int i = 0; i < *windowCount; ++i) {
        if (Element window = application.child(i))
            windows.push_back(std::move(window));
    }
    int matching = -1;
    for (int i = 0; i < int(windows.size()); ++i) {
        if (windows[i].name() != title)
            continue;
        if (matching >= 0)
            return false; // ambiguous
        matching = i;
    }
    if (matching < 0)
        return false;

    std::vector<Element> stack;
    stack.emplace_back(static_cast<AtspiAccessible *>(g_object_ref(windows[matching].get())));
    if (Element focused = focusedElement(windows))
        stack.push_back(std::move(focused));
    int examined = 0;
    while (!stack.empty()) {
        Element element = std::move(stack.back());
        stack.pop_back();
        if (const auto role = element.role(); role && refuses(*role))
            return false;
        const int count = std::min(element.childCount().value_or(0), kChildrenPerElement);
        for (int i = 0; i < count; ++i) {
            if (Element child = element.child(i))
                stack.push_back(std::move(child));
        }
        if (++examined == kExaminedElements)
            return true;
    }
    return true;
}

} // namespace veltrano
