/*
 * Implements the sign-in form's small painted controls: symbols, rounded field frames, text inputs
 * with a leading symbol, password fields with an optional reveal button, link-styled buttons,
 * alerts, the primary button and spaced form rows. Most setters compare against the stored value
 * first and repaint or relayout only on a change, so callers can push their whole state on every
 * render. Frames and the primary button share paintFrame, which fills a rounded shape and strokes
 * a 1 px border inset by half a pixel. The primary button also hit-tests against the same rounded
 * shape.
 */
#include "SignInControls.h"

#include "SignInContentTypes.h"
#include "SignInPalette.h"
#include "ui/Accessibility.h"
#include "ui/FocusRing.h"
#include "ui/Icons.h"
#include "ui/KeyActivation.h"
#include "ui/TextStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace veltrano::signin {

namespace {
QPainterPath roundedShape(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// A rounded shape filled with `fill` and a 1 px `border` inside its edge.
void paintFrame(QPainter &painter, const QRectF &bounds, qreal radius, const QColor &fill,
                const QColor &border)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(roundedShape(bounds, radius), fill);
    // A fully transparent border is not stroked at all; the primary button passes one to get a
    // fill only.
    if (border.alpha() == 0)
        return;
    painter.setPen(QPen(border, 1));
    // The half-pixel inset, with the radius reduced to match, keeps the 1 px stroke inside the
    // filled shape.
    painter.drawPath(roundedShape(bounds.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5));
}
} // namespace

QFont signInFont(qreal pixels, QFont::Weight weight)
{
    return ui::systemFont(pixels, weight);
}

void setTextColor(QWidget *widget, const QColor &color)
{
    // All three text roles are set, so labels, line edits and buttons all take the colour.
    QPalette palette = widget->palette();
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(role, color);
    widget->setPalette(palette);
}

// SignInSymbol

SignInSymbol::SignInSymbol(const QString &symbol, qreal size, const QColor &color, QWidget *parent)
    : QWidget(parent), m_symbol(symbol), m_size(size), m_color(color)
{
    // Symbols ignore the mouse, so clicks go to the widget beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName({});
}

void SignInSymbol::setSymbol(const QString &symbol)
{
    if (m_symbol == symbol)
        return;
    m_symbol = symbol;
    update();
}

void SignInSymbol::setColor(const QColor &color)
{
    if (m_color == color)
        return;
    m_color = color;
    update();
}

void SignInSymbol::setOpacity(qreal opacity)
{
    // A fuzzy comparison skips repaints for values that differ only by rounding.
    if (qFuzzyCompare(m_opacity, opacity))
        return;
    m_opacity = opacity;
    update();
}

QSize SignInSymbol::sizeHint() const
{
    // The hint is square, at the symbol size rounded up: 14.5 gives 15 × 15.
    return QSize(qCeil(m_size), qCeil(m_size));
}

void SignInSymbol::paintEvent(QPaintEvent *)
{
    // The pixmap is requested at the widget's device pixel ratio; a null pixmap paints nothing.
    const QPixmap pixmap = ui::Icons::pixmap(m_symbol, m_size, m_color, devicePixelRatioF());
    if (pixmap.isNull())
        return;
    QPainter painter(this);
    painter.setOpacity(m_opacity);
    // Dividing by the pixmap's ratio gives its logical size for centring: a 30 px pixmap at ratio
    // 2 covers 15 points.
    const QSizeF size = QSizeF(pixmap.size()) / pixmap.devicePixelRatio();
    painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), pixmap);
}

// SignInFieldFrame

SignInFieldFrame::SignInFieldFrame(QWidget *parent) : QWidget(parent)
{
    setFixedHeight(kHeight);
}

void SignInFieldFrame::setHighlighted(bool highlighted)
{
    if (m_highlighted == highlighted)
        return;
    m_highlighted = highlighted;
    update();
}

QColor SignInFieldFrame::borderColor() const
{
    // The border turns to the accent colour while highlighted and falls back to the line colour
    // otherwise.
    return m_highlighted ? palette::accent : palette::line;
}

void SignInFieldFrame::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintFrame(painter, QRectF(rect()), kRadius, palette::fieldFill, borderColor());
}

// SignInTextInput

SignInTextInput::SignInTextInput(const QString &placeholder, QWidget *parent) : QLineEdit(parent)
{
    setFrame(false);
    setFont(signInFont(14));
    setPlaceholderText(placeholder);
    setAccessibleName(placeholder);
    QPalette colors = palette();
    // A transparent base lets the surrounding frame's fill show through the input.
    colors.setColor(QPalette::Base, Qt::transparent);
    colors.setColor(QPalette::Text, palette::ink);
    colors.setColor(QPalette::PlaceholderText, palette::placeholder);
    setPalette(colors);
    setAutoFillBackground(false);
}

// SignInSymbolField

SignInSymbolField::SignInSymbolField(const QString &symbol, SignInTextInput *input, QWidget *parent)
    : SignInFieldFrame(parent), m_input(input), m_row(new QHBoxLayout(this))
{
    m_row->setContentsMargins(12, 0, 12, 0);
    m_row->setSpacing(11);
    auto *icon = new SignInSymbol(symbol, 15, palette::muted, this);
    // The icon column is a fixed 18 px, wider than the 15 px symbol, so inputs in different fields
    // line up.
    icon->setFixedWidth(18);
    m_row->addWidget(icon);
    // The input may arrive unparented, as SignInPasswordField passes it, and is adopted here
    // before entering the row.
    m_input->setParent(this);
    m_row->addWidget(m_input, 1);
}

// SignInPasswordField

namespace {
class SymbolButton : public QAbstractButton {
public:
    SymbolButton(const QString &symbol, QWidget *parent) : QAbstractButton(parent), m_symbol(symbol)
    {
        setFixedSize(24, 30);
        // Reached by Tab, not by a click, which leaves the focus in the password input.
        setFocusPolicy(Qt::TabFocus);
        ui::addFocusRing(this, 4);
        ui::activateOnReturn(this);
        setCursor(Qt::PointingHandCursor);
    }
    void setSymbol(const QString &symbol)
    {
        if (m_symbol != symbol) {
            m_symbol = symbol;
            update();
        }
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        const QPixmap pixmap = ui::Icons::pixmap(m_symbol, 15, palette::muted, devicePixelRatioF());
        QPainter painter(this);
        const QSizeF size = QSizeF(pixmap.size()) / pixmap.devicePixelRatio();
        painter.drawPixmap(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), pixmap);
    }

private:
    QString m_symbol;
};
} // namespace

SignInPasswordField::SignInPasswordField(const QString &title, bool revealable, QWidget *parent)
    : SignInSymbolField(QStringLiteral("lock"), new SignInTextInput(title), parent)
{
    input()->setEchoMode(QLineEdit::Password);
    applyPasswordContentType(input(), false);
    if (revealable) {
        auto *reveal = new SymbolButton(QStringLiteral("eye"), this);
        reveal->setAccessibleName(QStringLiteral("显示密码"));
        reveal->setObjectName(QStringLiteral("revealPasswordButton"));
        connect(reveal, &QAbstractButton::clicked, this, &SignInPasswordField::revealClicked);
        row()->addWidget(reveal);
        m_reveal = reveal;
    }
}

void SignInPasswordField::setRevealed(bool revealed)
{
    // A field without a reveal button can't be revealed; the request folds to false.
    revealed = revealed && m_reveal;
    if (m_revealed == revealed)
        return;
    m_revealed = revealed;
    input()->setEchoMode(revealed ? QLineEdit::Normal : QLineEdit::Password);
    // m_reveal only ever holds the SymbolButton made in the constructor, so this cast matches its
    // type.
    static_cast<SymbolButton *>(m_reveal)->setSymbol(revealed ? QStringLiteral("eye.slash")
                                                              : QStringLiteral("eye"));
    m_reveal->setAccessibleName(revealed ? QStringLiteral("隐藏密码") : QStringLiteral("显示密码"));
}

void SignInPasswordField::setNewPassword(bool isNew)
{
    applyPasswordContentType(input(), isNew);
}

// SignInTextLink

SignInTextLink::SignInTextLink(const QString &title, qreal size, QFont::Weight weight, QWidget *parent)
    : QPushButton(title, parent)
{
    setFlat(true);
    setAutoDefault(false);
    // The link is never a default button, so Return elsewhere in the form does not press it.
    setDefault(false);
    setFocusPolicy(Qt::TabFocus);
    ui::addFocusRing(this, 4);
    ui::activateOnReturn(this);
    setCursor(Qt::PointingHandCursor);
    setSize(size, weight);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SignInTextLink::setSize(qreal size, QFont::Weight weight)
{
    const QFont font = signInFont(size, weight);
    // An unchanged font returns early, so repeated render calls don't relayout.
    if (this->font() == font)
        return;
    setFont(font);
    updateGeometry();
}

void SignInTextLink::setTrailingSymbol(const QString &symbol, qreal size, int spacing)
{
    m_symbol = symbol;
    m_symbolSize = size;
    m_spacing = spacing;
    updateGeometry();
}

QSize SignInTextLink::sizeHint() const
{
    const QFontMetrics metrics(font());
    int width = metrics.horizontalAdvance(text());
    if (!m_symbol.isEmpty())
        width += m_spacing + qCeil(m_symbolSize);
    return QSize(width, metrics.height());
}

void SignInTextLink::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Full opacity normally, 0.7 while pressed, 0.45 when disabled.
    painter.setOpacity(isEnabled() ? (isDown() ? 0.7 : 1.0) : 0.45);
    painter.setFont(font());
    painter.setPen(palette::link);
    const QFontMetrics metrics(font());
    const int textWidth = metrics.horizontalAdvance(text());
    // Text and symbol are centred as one block when the button is wider than its hint; x is the
    // left edge of the text.
    int x = (width() - sizeHint().width()) / 2;
    painter.drawText(QRect(x, 0, textWidth, metrics.height()), Qt::AlignLeft | Qt::AlignTop, text());
    if (m_symbol.isEmpty())
        return;
    const QPixmap pixmap = ui::Icons::pixmap(m_symbol, m_symbolSize, palette::link, devicePixelRatioF());
    const QSizeF size = QSizeF(pixmap.size()) / pixmap.devicePixelRatio();
    x += textWidth + m_spacing;
    // The symbol is centred vertically on the text line's height.
    painter.drawPixmap(QPointF(x, (metrics.height() - size.height()) / 2), pixmap);
}

// SignInAlert

SignInAlert::SignInAlert(QWidget *parent) : QWidget(parent), m_text(new QLabel(this))
{
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    auto *symbol = new SignInSymbol(QStringLiteral("exclamationmark.circle"), 14, palette::warning, this);
    symbol->setFixedSize(16, 18);
    row->addWidget(symbol, 0, Qt::AlignTop);
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setFont(signInFont(12));
    m_text->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Matches the 18 px symbol box, so a single line stays level with the symbol.
    m_text->setMinimumHeight(18);
    setTextColor(m_text, palette::warning);
    row->addWidget(m_text, 1, Qt::AlignTop);
    setMinimumHeight(18);
    ui::markAlert(this);
}

QString SignInAlert::text() const
{
    return m_text->text();
}

void SignInAlert::setText(const QString &text)
{
    // An unchanged text returns early, so setMessageText runs only on a real change.
    if (m_text->text() == text)
        return;
    m_text->setText(text);
    ui::setMessageText(this, text);
}

// SignInPrimaryButton

SignInPrimaryButton::SignInPrimaryButton(QWidget *parent) : QPushButton(parent)
{
    setAutoDefault(false);
    setDefault(false);
    setFocusPolicy(Qt::TabFocus);
    ui::addFocusRing(this, int(kRadius));
    setFont(signInFont(13, QFont::DemiBold));
    setFixedHeight(kHeight);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QColor SignInPrimaryButton::fillColor() const
{
    if (!isEnabled())
        return palette::disabledFill;
    QColor fill = palette::accent;
    // Pressing lowers the accent's alpha to kPressedOpacity instead of switching colour.
    if (isDown())
        fill.setAlphaF(kPressedOpacity);
    return fill;
}

QColor SignInPrimaryButton::labelColor() const
{
    return isEnabled() ? QColor(Qt::white) : palette::disabledLabel;
}

QSize SignInPrimaryButton::sizeHint() const
{
    // The preferred width is the label's width plus 32 px of padding.
    return QSize(QFontMetrics(font()).horizontalAdvance(text()) + 32, kHeight);
}

QSize SignInPrimaryButton::minimumSizeHint() const
{
    // A zero minimum width lets layouts squeeze the button as far as they need.
    return QSize(0, kHeight);
}

bool SignInPrimaryButton::hitButton(const QPoint &position) const
{
    // Presses count only inside the rounded shape, not in its cut corners.
    return roundedShape(QRectF(rect()), kRadius).contains(QPointF(position));
}

void SignInPrimaryButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    paintFrame(painter, QRectF(rect()), kRadius, fillColor(), Qt::transparent);
    painter.setFont(font());
    painter.setPen(labelColor());
    painter.drawText(rect(), Qt::AlignCenter, text());
}

// SignInFormRow

SignInFormRow::SignInFormRow(QWidget *content, int spaceAbove, QWidget *parent, Qt::Alignment alignment)
    : QWidget(parent), m_content(content)
{
    // Rows keep their own height; the column's remaining space stays below the last row.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *layout = new QVBoxLayout(this);
    // The gap above is stored only as the layout's top margin, which spaceAbove reads back.
    layout->setContentsMargins(0, spaceAbove, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(content, 0, alignment);
}

int SignInFormRow::spaceAbove() const
{
    return layout()->contentsMargins().top();
}

void SignInFormRow::setSpaceAbove(int points)
{
    // The margin is rewritten only when it differs, avoiding a needless relayout.
    if (spaceAbove() != points)
        layout()->setContentsMargins(0, points, 0, 0);
}

} // namespace veltrano::signin
