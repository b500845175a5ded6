#include "ui/Tint.h"

#include <QEvent>
#include <QHash>
#include <QWidget>

namespace veltrano::ui {

namespace {

struct Colours {
    QColor light;
    QColor dark;
};

// Lives as the widget's child and re-applies its colours whenever the inherited palette changes.
class Tinter final : public QObject {
public:
    explicit Tinter(QWidget *widget) : QObject(widget), m_widget(widget)
    {
        setObjectName(QStringLiteral("veltrano-tint"));
        widget->installEventFilter(this);
    }

    static Tinter *of(QWidget *widget)
    {
        for (QObject *child : widget->children()) {
            if (auto *tinter = dynamic_cast<Tinter *>(child))
                return tinter;
        }
        return new Tinter(widget);
    }

    void set(QPalette::ColorRole role, Colours colours)
    {
        m_roles.insert(role, colours);
        apply();
    }

    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_widget && event->type() == QEvent::PaletteChange)
            apply();
        return false;
    }

private:
    void apply()
    {
        const bool dark = appearanceOf(m_widget) == Appearance::dark;
        QPalette palette = m_widget->palette();
        bool differs = false;
        for (auto it = m_roles.cbegin(); it != m_roles.cend(); ++it) {
            const QColor colour = dark ? it->dark : it->light;
            for (const auto group : {QPalette::Active, QPalette::Inactive}) {
                if (palette.color(group, it.key()) != colour) {
                    palette.setColor(group, it.key(), colour);
                    differs = true;
                }
            }
        }
        // Setting an equal palette sends no change event, so this settles after one round.
        if (differs)
            m_widget->setPalette(palette);
    }

    QWidget *m_widget;
    QHash<QPalette::ColorRole, Colours> m_roles;
};

} // namespace

void tint(QWidget *widget, QPalette::ColorRole role, SystemColor color, qreal opacity)
{
    tint(widget, role, withOpacity(systemColor(color, Appearance::light), opacity),
         withOpacity(systemColor(color, Appearance::dark), opacity));
}

void tint(QWidget *widget, QPalette::ColorRole role, const QColor &light, const QColor &dark)
{
    Tinter::of(widget)->set(role, {light, dark});
}

void tintText(QWidget *widget, SystemColor color)
{
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        tint(widget, role, color);
}

} // namespace veltrano::ui
