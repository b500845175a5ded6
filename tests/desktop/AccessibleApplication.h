#pragma once

#include <QString>
#include <QStringList>

#include <atspi/atspi.h>

#include <functional>
#include <optional>
#include <vector>

namespace veltrano::test {

// One element of another process's accessibility tree (an owned reference).
class AccessibleElement {
public:
    explicit AccessibleElement(AtspiAccessible *object) : m_object(object) {}
    ~AccessibleElement();
    AccessibleElement(AccessibleElement &&other) noexcept;
    AccessibleElement &operator=(AccessibleElement &&other) noexcept;
    // Another handle on the same element.
    AccessibleElement(const AccessibleElement &other);
    AccessibleElement &operator=(const AccessibleElement &other);

    // Its object path in the application: the same element has the same path.
    QString path() const;
    AtspiRole role() const;
    QString name() const;
    QString description() const;
    bool has(AtspiStateType state) const;
    // The names of its actions, in their order.
    QStringList actions() const;
    std::optional<AccessibleElement> parent() const;
    std::vector<AccessibleElement> children() const;
    // Its text (a text field's contents); none when it has no text.
    std::optional<QString> text() const;
    // Asks the application to move the keyboard focus here.
    bool grabFocus() const;
    // Runs its action of that name ("Press" for a button).
    bool act(const QString &action) const;

    AtspiAccessible *get() const { return m_object; }

private:
    AtspiAccessible *m_object = nullptr;
};

// The accessibility tree of one running application, read from outside the process, and the
// keyboard of its display (the accessibility registry types into the focused window).
class AccessibleApplication {
public:
    // Connects this process to the accessibility bus at `address`; once per process, before the
    // bus ends disconnect().
    static bool connect(const QString &address);
    static void disconnect();

    explicit AccessibleApplication(qint64 processId) : m_processId(processId) {}

    // The first element with this role and name that is on screen, read afresh; none while the
    // application has none (or has not registered yet).
    std::optional<AccessibleElement> showing(AtspiRole role, const QString &name) const;
    // Every element on screen that `matches`, in the order of a walk from the application down,
    // each reached from its parent's children; read afresh.
    std::vector<AccessibleElement>
    showingAll(const std::function<bool(const AccessibleElement &)> &matches) const;
    // The element on screen that has the keyboard focus; none when the tree has no such element.
    std::optional<AccessibleElement> focused() const;
    // Types `text` as key presses on the display.
    static bool type(const QString &text);
    // Presses and releases the key of this X keysym on the display.
    static bool pressKey(unsigned int keysym);

private:
    std::optional<AccessibleElement> application() const;
    // Walks the elements on screen breadth-first; `first` stops at the first match.
    std::vector<AccessibleElement> walk(const std::function<bool(const AccessibleElement &)> &matches,
                                        bool first) const;

    qint64 m_processId;
};

// The events of the given types ("object:state-changed:showing") that applications send, as a
// screen reader receives them: how it hears an alert come on screen. Listens from construction on.
class AccessibleEvents {
public:
    struct Event {
        QString type;
        int detail = 0;
        AccessibleElement source;
    };

    explicit AccessibleEvents(const QStringList &types);
    ~AccessibleEvents();
    AccessibleEvents(const AccessibleEvents &) = delete;
    AccessibleEvents &operator=(const AccessibleEvents &) = delete;

    bool listening() const { return m_listening; }
    // The events received since the last clear(), oldest first.
    const std::vector<Event> &received() const { return m_events; }
    void clear() { m_events.clear(); }

private:
    static void receive(AtspiEvent *event, void *self);

    QStringList m_types;
    AtspiEventListener *m_listener = nullptr;
    bool m_listening = false;
    std::vector<Event> m_events;
};

// The elements that applications announce as gaining the keyboard focus: how a screen reader
// follows the focus, also into a menu, which the tree does not list. Listens from construction on.
class FocusAnnouncements {
public:
    FocusAnnouncements();

    bool listening() const { return m_events.listening(); }
    // The element announced last; none before the first announcement.
    std::optional<AccessibleElement> latest() const;

private:
    AccessibleEvents m_events;
};

} // namespace veltrano::test
