#include "ui/ButtonStyles.h"

#include "ui/Colors.h"
#include "ui/FocusRing.h"
#include "ui/KeyActivation.h"
#include "ui/TextStyle.h"
#include "ui/Tint.h"

#include <QEvent>
#include <QPointer>
#include <QPushButton>

namespace veltrano::ui {

namespace {

enum class Look { prominent, bordered, link };

QString rgba(const QColor &colour)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(colour.red())
        .arg(colour.green())
        .arg(colour.blue())
        .arg(QString::number(colour.alphaF(), 'f', 3));
}

// The bordered look's colours, some translucent over what lies under the button.
struct BorderedColours {
    QColor face;
    QColor pressed;
    QColor edge;
    QColor disabledFace;
    // Checked (a segment that is the current choice): the accent's tint, edged in the accent.
    QColor checkedFace;
};

BorderedColours borderedColours(Appearance appearance)
{
    const bool dark = appearance == Appearance::dark;
    const QColor blue = systemColor(SystemColor::blue, appearance);
    return {dark ? QColor(255, 255, 255, 41) : QColor(255, 255, 255),
            dark ? QColor(255, 255, 255, 66) : QColor(0xE5, 0xE5, 0xE5),
            dark ? QColor(255, 255, 255, 20) : QColor(0, 0, 0, 46),
            dark ? QColor(255, 255, 255, 15) : QColor(255, 255, 255, 153),
            dark ? withOpacity(blue, 0.3) : QColor(0xD9, 0xEB, 0xFF)};
}

// Both faces keep a 2 px frame, so that a bordered and a prominent button beside each other have
// the same size for the same text.
QString sheetFor(Look look, SystemColor labelColour, Appearance appearance)
{
    const bool dark = appearance == Appearance::dark;
    const QColor blue = systemColor(SystemColor::blue, appearance);
    const QColor label = systemColor(labelColour, appearance);
    const QColor disabledLabel = systemColor(SystemColor::tertiaryLabel, appearance);
    switch (look) {
    case Look::prominent: {
        // Disabled in the dark appearance: a grey face, as a dimmed blue still reads as enabled there.
        const QColor disabledFace = dark ? QColor(255, 255, 255, 26) : withOpacity(blue, 0.4);
        const QColor disabledText = dark ? QColor(255, 255, 255, 64) : QColor(255, 255, 255, 204);
        return QStringLiteral("QPushButton { background: %1; color: white; border: 2px solid transparent;"
                              " border-radius: %5px; padding: 3px 12px; outline: none; }"
                              "QPushButton:pressed { background: %2; }"
                              "QPushButton:disabled { background: %3; color: %4; }")
            .arg(blue.name(), blue.darker(115).name(), rgba(disabledFace), rgba(disabledText))
            .arg(kButtonRadius);
    }
    case Look::bordered: {
        const auto [face, pressed, edge, disabledFace, checkedFace] = borderedColours(appearance);
        return QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3;"
                              " border-radius: %7px; padding: 4px 13px; outline: none; }"
                              "QPushButton:checked { background: %8; border-color: %9; }"
                              "QPushButton:pressed { background: %4; }"
                              "QPushButton:disabled { background: %5; color: %6; }")
            .arg(rgba(face), rgba(label), rgba(edge), rgba(pressed), rgba(disabledFace), rgba(disabledLabel))
            .arg(kButtonRadius)
            .arg(rgba(checkedFace), rgba(blue));
    }
    case Look::link: break;
    }
    return QString();
}

// Lives as the button's child: keeps the sheet of the button's appearance, also after the window
// switches between light and dark. Rules a view appended after the look's own are kept.
class LookKeeper final : public QObject {
public:
    explicit LookKeeper(QPushButton *button) : QObject(button), m_button(button)
    {
        setObjectName(QStringLiteral("veltrano-button-look"));
        button->installEventFilter(this);
        watchParent();
        // A checked face is another face for the ring.
        connect(button, &QAbstractButton::toggled, this, [button] { updateFocusRing(button); });
    }

    static LookKeeper *of(QPushButton *button)
    {
        auto *keeper = button->findChild<LookKeeper *>(QStringLiteral("veltrano-button-look"),
                                                       Qt::FindDirectChildrenOnly);
        return keeper ? keeper : new LookKeeper(button);
    }

    void set(Look look, SystemColor label)
    {
        m_look = look;
        m_label = label;
        apply();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A button with a style sheet keeps a palette of its own, which the window's appearance no
        // longer reaches: follow the parent's palette instead.
        if (watched == m_button && event->type() == QEvent::ParentChange) {
            watchParent();
            apply();
        } else if ((watched == m_button || watched == m_parent) && event->type() == QEvent::PaletteChange) {
            apply();
        }
        return false;
    }

private:
    void watchParent()
    {
        if (m_parent)
            m_parent->removeEventFilter(this);
        m_parent = m_button->parentWidget();
        if (m_parent)
            m_parent->installEventFilter(this);
    }

    void apply()
    {
        // The button's own palette carries its sheet's colours: the appearance is its parent's.
        const QWidget *context = m_button->parentWidget() ? m_button->parentWidget() : m_button;
        const QString sheet = sheetFor(m_look, m_label, appearanceOf(context));
        QString current = m_button->styleSheet();
        if (!m_applied.isEmpty() && current.startsWith(m_applied))
            current.remove(0, m_applied.size());
        else if (!m_applied.isEmpty())
            current.clear();
        m_applied = sheet;
        const QString next = sheet + current;
        if (next != m_button->styleSheet())
            m_button->setStyleSheet(next);
    }

    QPushButton *m_button;
    QPointer<QWidget> m_parent;
    Look m_look = Look::bordered;
    SystemColor m_label = SystemColor::label;
    QString m_applied;
};

// The face that the button's ring meets at its edge, opaque over the window under it; none for a
// link, which has no face.
QColor ringFace(const QPushButton *button, Look look)
{
    const QWidget *context = button->parentWidget() ? button->parentWidget() : button;
    const Appearance appearance = appearanceOf(context);
    switch (look) {
    case Look::prominent: return systemColor(SystemColor::blue, appearance);
    case Look::bordered: {
        const BorderedColours colours = borderedColours(appearance);
        return opaqueOver(button->isChecked() ? colours.checkedFace : colours.face,
                          context->palette().color(QPalette::Window));
    }
    case Look::link: break;
    }
    return QColor();
}

void takeLook(QPushButton *button, Look look, SystemColor label = SystemColor::label)
{
    if (!button->testAttribute(Qt::WA_SetFont))
        button->setFont(font(TextStyle::body));
    button->setFlat(look == Look::link);
    LookKeeper::of(button)->set(look, label);
    addFocusRing(button, look == Look::link ? 4 : kButtonRadius,
                 [button, look] { return ringFace(button, look); });
    activateOnReturn(button);
}

} // namespace

void makeProminent(QPushButton *button)
{
    takeLook(button, Look::prominent);
}

void makeBordered(QPushButton *button, SystemColor label)
{
    takeLook(button, Look::bordered, label);
}

void makeLink(QPushButton *button)
{
    takeLook(button, Look::link);
    button->setCursor(Qt::PointingHandCursor);
    tint(button, QPalette::ButtonText, SystemColor::blue);
}

} // namespace veltrano::ui
