#pragma once

#include <QString>

#include <atspi/atspi.h>

#include <optional>

namespace veltrano::test {

// One element of another process's accessibility tree (an owned reference).
class AccessibleElement {
public:
    explicit AccessibleElement(AtspiAccessible *object) : m_object(object) {}
    ~AccessibleElement();
    AccessibleElement(AccessibleElement &&other) noexcept;
    AccessibleElement &operator=(AccessibleElement &&other) noexcept;
    AccessibleElement(const AccessibleElement &) = delete;
    AccessibleElement &operator=(const AccessibleElement &) = delete;

    bool has(AtspiStateType state) const;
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
    // Types `text` as key presses on the display.
    static bool type(const QString &text);

private:
    std::optional<AccessibleElement> application() const;

    qint64 m_processId;
};

} // namespace veltrano::test
