/*
 * Draws the six-box one-time code entry over a single line edit that is made invisible: the edit
 * keeps the focus, receives every keystroke and paste, and forwards user edits through the edited
 * signal. The boxes are painted from a cached array of looks. codeBoxLooks turns the digits and
 * the expired, rejected and focused flags into that array. setState pushes the owner's state into
 * the edit (text, cursor, enabled, accessible name) and repaints only when some look changes.
 * resizeEvent keeps the edit over the whole widget, so a click anywhere on the boxes lands in it.
 */
#include "SignInCodeField.h"

#include "SignInContentTypes.h"
#include "SignInControls.h"
#include "SignInPalette.h"
#include "app/account-pages/core/SignInTexts.h"

#include <QApplication>
#include <QPainter>
#include <QPainterPath>
#include <QProxyStyle>

namespace veltrano::signin {

namespace {

// The application's style with a caret of no width. The input's text is clear, but a line edit
// draws its caret by inverting what lies under it, whatever its palette: it would blink in the
// first box, where no caret belongs (the boxes draw their own).
class CaretlessStyle final : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    // Only the caret width is zeroed; every other metric comes from the wrapped application style.
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        if (metric == PM_TextCursorWidth)
            return 0;
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
};

} // namespace

std::array<CodeBoxLook, 6> codeBoxLooks(const QString &digits, bool expired, bool rejected, bool focused)
{
    std::array<CodeBoxLook, 6> looks;
    // While expired no digit is shown, whatever was typed; otherwise anything past six characters
    // is cut.
    const QString shown = expired ? QString() : digits.left(6);
    // The active box is the one after the last digit, capped at the last box. With 3 digits it is
    // index 3, the fourth box. With 6 digits it stays at index 5, which the sixth digit then
    // fills.
    const int active = std::min(int(shown.size()), 5);
    for (int index = 0; index < 6; ++index) {
        CodeBoxLook &look = looks[size_t(index)];
        // Expired wins over rejected, which wins over focus; the focused white fill, accent border
        // and caret go to the active box alone.
        if (expired) {
            look.fill = palette::expiredBoxFill;
            look.border = palette::line;
        } else if (rejected) {
            look.fill = palette::rejectedBoxFill;
            look.border = palette::rejectedBoxBorder;
        } else if (focused && index == active) {
            look.fill = Qt::white;
            look.border = palette::accent;
            look.caret = true;
        } else {
            look.fill = palette::fieldFill;
            look.border = palette::line;
        }
        // A box that holds a digit never shows a caret, which covers six digits, where the active
        // box is also filled.
        if (index < shown.size()) {
            look.digit = shown.at(index);
            look.caret = false;
        }
    }
    return looks;
}

SignInCodeField::SignInCodeField(QWidget *parent)
    : QWidget(parent), m_input(new QLineEdit(this)), m_looks(codeBoxLooks({}, false, false, false))
{
    // The constructor's looks equal an empty, unfocused state, so a first setState with those
    // values causes no repaint.
    setFixedHeight(kHeight);
    // The input is invisible but keeps the focus and every keystroke; the boxes show the digits.
    m_input->setObjectName(QStringLiteral("codeInput"));
    m_input->setFrame(false);
    m_input->setContextMenuPolicy(Qt::NoContextMenu);
    m_input->setInputMethodHints(oneTimeCodeInputHints());
    // Every role that could show text, selection or placeholder becomes transparent, so only the
    // painted boxes are visible.
    QPalette colors = m_input->palette();
    for (const auto role : {QPalette::Base, QPalette::Text, QPalette::Highlight, QPalette::HighlightedText,
                            QPalette::PlaceholderText})
        colors.setColor(role, Qt::transparent);
    m_input->setPalette(colors);
    m_input->setAutoFillBackground(false);
    // The proxy is built from the current application style's name. Parenting it to the input ties
    // its lifetime to the input, because setStyle does not take ownership.
    auto *style = new CaretlessStyle(QApplication::style()->name());
    style->setParent(m_input);
    m_input->setStyle(style);
    // textEdited fires only for user edits, not for setText, so the text that setState writes
    // never loops back to the owner.
    connect(m_input, &QLineEdit::textEdited, this, &SignInCodeField::edited);
}

void SignInCodeField::setState(const QString &digits, bool expired, bool rejected, bool focused,
                               MacContact contact)
{
    // The edit is emptied while expired. codeBoxLooks still receives the raw digits and blanks
    // them itself.
    const QString shown = expired ? QString() : digits;
    // Comparing first avoids setText on every render, because setText clears the edit's undo
    // history and selection.
    if (m_input->text() != shown)
        m_input->setText(shown);
    // The cursor always sits at the end, so new digits append after those shown.
    m_input->setCursorPosition(int(m_input->text().size()));
    // The edit is disabled exactly while expired; the comparison skips redundant calls.
    if (m_input->isEnabled() == expired)
        m_input->setEnabled(!expired);
    const QString name = codeFieldAccessibleName(contact);
    if (m_input->accessibleName() != name)
        m_input->setAccessibleName(name);
    const auto looks = codeBoxLooks(digits, expired, rejected, focused);
    // Uses CodeBoxLook's defaulted ==, so a repaint happens only when some fill, border, caret or
    // digit differs.
    if (looks != m_looks) {
        m_looks = looks;
        update();
    }
}

void SignInCodeField::resizeEvent(QResizeEvent *)
{
    // The invisible edit covers the whole field, so any click inside gives it the focus.
    m_input->setGeometry(rect());
}

void SignInCodeField::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The six boxes share the width left after five gaps. At 366 px wide, (366 − 45) / 6 = 53.5 px
    // each.
    const qreal boxWidth = (width() - 5.0 * kSpacing) / 6.0;
    painter.setFont(signInFont(23, QFont::DemiBold));
    for (int index = 0; index < 6; ++index) {
        const CodeBoxLook &look = m_looks[size_t(index)];
        const QRectF box(index * (boxWidth + kSpacing), 0, boxWidth, height());
        QPainterPath shape;
        shape.addRoundedRect(box, kRadius, kRadius);
        painter.fillPath(shape, look.fill);
        QPainterPath edge;
        // The border is stroked half a pixel inside, with the radius shrunk to match, so the 1 px
        // line stays within the fill.
        edge.addRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), kRadius - 0.5, kRadius - 0.5);
        painter.setPen(QPen(look.border, 1));
        painter.drawPath(edge);
        if (!look.digit.isEmpty()) {
            painter.setPen(palette::ink);
            painter.drawText(box, Qt::AlignCenter, look.digit);
        } else if (look.caret) {
            // The caret is a 2 × 22 capsule centred in its box.
            const QRectF caret(box.center().x() - 1, box.center().y() - 11, 2, 22);
            QPainterPath capsule;
            capsule.addRoundedRect(caret, 1, 1);
            painter.fillPath(capsule, palette::accent);
        }
    }
}

} // namespace veltrano::signin
