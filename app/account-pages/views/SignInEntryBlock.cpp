/*
 * Builds the entry stage of the sign-in form: a column of SignInFormRow rows holding the hint, the
 * method picker, the address label, the e-mail or phone field, a second hint and the password
 * field, plus a region menu laid over the form. The widgets never change their own state in answer
 * to the user; each click or edit is passed to SignInModel, and render() then reads the model and
 * sets visibility, text, check marks and highlights to match. The region menu lives outside this
 * block's layout, so placeRegionMenu() repositions it after render() shows it and whenever the
 * phone field or the overlay parent moves, resizes or relays out. The local classes only paint the
 * segments, the picker track, the region button, the phone field's border and the menu's single
 * region row.
 */
#include "SignInEntryBlock.h"

#include "SignInContentTypes.h"
#include "SignInControls.h"
#include "SignInPalette.h"
#include "app/account-pages/core/SignInTexts.h"
#include "ui/Accessibility.h"
#include "ui/FocusRing.h"
#include "ui/Icons.h"
#include "ui/KeyActivation.h"
#include "ui/WidgetUpdates.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace veltrano::signin {

namespace {

using Field = SignInModel::Field;
using Mode = SignInModel::Mode;

QPainterPath rounded(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

// The rect is inset by half a pixel and the radius by 0.5 so a 1 px pen falls wholly inside the
// widget instead of half of it being clipped at the edges. For example, an 80x34 segment with
// radius 6 is stroked along (0.5, 0.5, 79x33) with radius 5.5.
void strokeInside(QPainter &painter, const QRectF &rect, qreal radius, const QColor &color)
{
    painter.setPen(QPen(color, 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(rounded(rect.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5));
}

// Asks for the pixmap at the widget's device pixel ratio and divides by the pixmap's own ratio to
// get its logical extent. For example, a 22x22 pixmap at ratio 2 is 11x11 and is drawn 5.5 up and
// left of `center`. An unknown symbol gives a null pixmap and draws nothing.
void drawSymbol(QPainter &painter, const QWidget *widget, const QString &symbol, qreal size,
                const QColor &color, const QPointF &center)
{
    const QPixmap pixmap = ui::Icons::pixmap(symbol, size, color, widget->devicePixelRatioF());
    if (pixmap.isNull())
        return;
    const QSizeF extent = QSizeF(pixmap.size()) / pixmap.devicePixelRatio();
    painter.drawPixmap(center - QPointF(extent.width() / 2, extent.height() / 2), pixmap);
}

// Plain text format so whatever text is set later is shown literally; the label is owned by
// `parent`.
QLabel *textLabel(qreal size, QFont::Weight weight, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(signInFont(size, weight));
    setTextColor(label, color);
    return label;
}

// One segment of the method picker; checked is the selected method.
class SegmentButton : public QAbstractButton {
public:
    // Tab focus only, so clicking a segment leaves keyboard focus on the field the user was typing
    // in.
    SegmentButton(const QString &title, QWidget *parent) : QAbstractButton(parent)
    {
        setText(title);
        setAccessibleName(title);
        setCheckable(true);
        ui::markChoice(this);
        setFocusPolicy(Qt::TabFocus);
        ui::addFocusRing(this, 6);
        ui::activateOnReturn(this);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    // Both segments expand with stretch 1 in the picker, so they split its width equally whatever
    // this hint says.
    QSize sizeHint() const override { return QSize(80, 34); }

protected:
    // The model owns the selection: a click only asks for it, and the render checks the segment
    // of the selected method. A click on the selected one changes nothing.
    void nextCheckState() override {}

    // Only the selected segment gets the white rounded card and border; the unselected one is bare
    // text on the picker track.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool selected = isChecked();
        if (selected) {
            painter.fillPath(rounded(QRectF(rect()), 6), Qt::white);
            strokeInside(painter, QRectF(rect()), 6, palette::line);
        }
        painter.setFont(signInFont(13, selected ? QFont::DemiBold : QFont::Medium));
        painter.setPen(selected ? palette::link : palette::muted);
        painter.drawText(rect(), Qt::AlignCenter, text());
    }
};

class MethodPicker : public QWidget {
public:
    // Fixed at 40 so that, with the 3 px margins the entry block gives its layout, each segment is
    // 40 - 3 - 3 = 34 high, matching SegmentButton's hinted height.
    explicit MethodPicker(QWidget *parent) : QWidget(parent) { setFixedHeight(40); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(rounded(QRectF(rect()), 9), palette::pickerTrack);
    }
};

// The region button: the region code and a chevron, highlighted while the menu is open.
class RegionButton : public QAbstractButton {
public:
    // 79 wide and as high as the field frame, so it fills the left end of the phone field exactly.
    explicit RegionButton(QWidget *parent) : QAbstractButton(parent)
    {
        setFixedSize(79, SignInFieldFrame::kHeight);
        // Reached by Tab; a click clears the focus as its action says.
        setFocusPolicy(Qt::TabFocus);
        ui::addFocusRing(this, int(SignInFieldFrame::kRadius));
        ui::activateOnReturn(this);
        setCursor(Qt::PointingHandCursor);
        setToolTip(QStringLiteral("选择国家或地区区号"));
        ui::setAccessibleValue(this, QStringLiteral("已收起"));
        ui::setAccessibleExpanded(this, false);
    }
    // Returns early when neither the code nor the open state changed, so the repeated calls from
    // every render() do not reset the accessible value or repaint.
    void setState(const QString &code, bool open)
    {
        if (text() == code && m_open == open)
            return;
        setText(code);
        m_open = open;
        setAccessibleName(code);
        ui::setAccessibleValue(this, open ? QStringLiteral("已展开") : QStringLiteral("已收起"));
        ui::setAccessibleExpanded(this, open);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (m_open) {
            // Clipped to the field's rounded shape.
            painter.setClipPath(rounded(QRectF(-x(), -y(), parentWidget()->width(), parentWidget()->height()),
                                        SignInFieldFrame::kRadius));
            painter.fillRect(rect(), palette::selectedRegion);
            painter.setClipping(false);
        }
        // 12 px padding on each side. With width 79 the inner rect runs from 12 to 66, so the 11
        // px chevron is centred at x = 61.
        const QRect inner = rect().adjusted(12, 0, -12, 0);
        painter.setFont(signInFont(14, QFont::DemiBold));
        painter.setPen(m_open ? palette::link : palette::ink);
        painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, text());
        drawSymbol(painter, this, m_open ? QStringLiteral("chevron.up") : QStringLiteral("chevron.down"), 11,
                   m_open ? palette::link : palette::muted, QPointF(inner.right() - 5, height() / 2.0));
    }

private:
    bool m_open = false;
};

// The border over the phone field, above the region button's highlight; takes no clicks.
class FieldBorder : public QWidget {
public:
    // Stacked above the field's children and transparent for mouse events, so clicks pass through
    // to the region button and the input beneath.
    explicit FieldBorder(SignInFieldFrame *field) : QWidget(field), m_field(field)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // Takes the frame's current border colour, so highlighting the field recolours this
        // overlay rather than the frame itself.
        strokeInside(painter, QRectF(rect()), SignInFieldFrame::kRadius, m_field->borderColor());
    }

private:
    SignInFieldFrame *m_field;
};

class RegionRow : public QAbstractButton {
public:
    // NoFocus, so a click in the open menu does not take focus from the form and Escape and typing
    // keep working.
    explicit RegionRow(QWidget *parent) : QAbstractButton(parent)
    {
        setObjectName(QStringLiteral("regionRow"));
        setFixedHeight(33);
        setFocusPolicy(Qt::NoFocus);
        setCursor(Qt::PointingHandCursor);
        setAccessibleName(QStringLiteral("中国大陆 +86"));
        setCheckable(true);
        ui::markChoice(this);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    QSize sizeHint() const override { return QSize(160, 33); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool selected = isChecked();
        if (selected)
            painter.fillPath(rounded(QRectF(rect()), 6), palette::selectedRegion);
        const QColor color = selected ? palette::link : palette::ink;
        const QRect inner = rect().adjusted(10, 0, -10, 0);
        painter.setPen(color);
        painter.setFont(signInFont(13, QFont::DemiBold));
        painter.drawText(inner, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("中国大陆"));
        // "+86", 10 before the 15-wide checkmark frame.
        const QRect code = inner.adjusted(0, 0, -(15 + 10), 0);
        painter.setFont(signInFont(13));
        painter.drawText(code, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("+86"));
        // The checkmark is centred 7.5 px in from the inner right edge, the middle of the 15 px
        // frame that the "+86" text keeps clear of.
        if (selected)
            drawSymbol(painter, this, QStringLiteral("checkmark"), 11, color,
                       QPointF(inner.right() - 7.5, height() / 2.0));
    }
};

} // namespace

// The phone field: region button, divider, input.
class SignInPhoneField : public SignInFieldFrame {
public:
    // m_border is built last in the initialiser list, so it exists before the layout and divider
    // are made in the body.
    explicit SignInPhoneField(QWidget *parent)
        : SignInFieldFrame(parent), m_region(new RegionButton(this)),
          m_input(new SignInTextInput(QStringLiteral("输入手机号"), this)), m_border(new FieldBorder(this))
    {
        setObjectName(QStringLiteral("phoneField"));
        m_region->setObjectName(QStringLiteral("regionButton"));
        m_input->setObjectName(QStringLiteral("phoneInput"));
        applyContactContentType(m_input, MacContact::phone);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        row->addWidget(m_region);
        // A 1x23 divider painted in the line colour through its Window palette role and
        // auto-filled background.
        auto *divider = new QWidget(this);
        divider->setFixedSize(1, 23);
        divider->setAutoFillBackground(true);
        QPalette colors = divider->palette();
        colors.setColor(QPalette::Window, palette::line);
        divider->setPalette(colors);
        row->addWidget(divider);
        row->addSpacing(12);
        row->addWidget(m_input, 1);
        row->addSpacing(12);
        // The divider is created after the border and would otherwise stack above it; raising
        // keeps the border on top of every other child, including the region button's open
        // highlight.
        m_border->raise();
    }
    RegionButton *region() const { return m_region; }
    SignInTextInput *input() const { return m_input; }
    // The border is drawn by the overlay, not by this frame's paintEvent, so a change of highlight
    // must repaint m_border explicitly; nothing is done when the state is unchanged.
    void setBorderHighlighted(bool highlighted)
    {
        if (isHighlighted() != highlighted) {
            setHighlighted(highlighted);
            m_border->update();
        }
    }

protected:
    // Paints only the fill; the border comes from FieldBorder on top, so the region button's
    // highlight can sit between the two.
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(rounded(QRectF(rect()), kRadius), palette::fieldFill);
    }
    // The overlay is outside the layout, so it is sized by hand to cover the whole field on every
    // resize.
    void resizeEvent(QResizeEvent *) override { m_border->setGeometry(rect()); }

private:
    RegionButton *m_region;
    SignInTextInput *m_input;
    FieldBorder *m_border;
};

// SignInRegionMenu

SignInRegionMenu::SignInRegionMenu(QWidget *parent) : QWidget(parent), m_row(new RegionRow(this))
{
    // Header and one region row with 6 px margins; the menu starts hidden and only render() shows
    // it.
    setObjectName(QStringLiteral("regionMenu"));
    setFocusPolicy(Qt::NoFocus);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(2);
    auto *header = textLabel(12, QFont::DemiBold, palette::muted, this);
    header->setText(QStringLiteral("选择国家或地区"));
    header->setFixedHeight(30);
    header->setContentsMargins(10, 0, 10, 0);
    column->addWidget(header);
    column->addWidget(m_row);
    // A soft shadow in the ink colour at 12% alpha, blurred 12 px and dropped 4 px.
    auto *shadow = new QGraphicsDropShadowEffect(this);
    QColor shade = palette::ink;
    shade.setAlphaF(0.12);
    shadow->setColor(shade);
    shadow->setBlurRadius(12);
    shadow->setOffset(0, 4);
    setGraphicsEffect(shadow);
    hide();
}

// Touches the row only when its checked state differs, so repeated renders do not repaint it.
void SignInRegionMenu::setRegionSelected(bool selected)
{
    if (m_row->isChecked() != selected) {
        m_row->setChecked(selected);
        m_row->update();
    }
}

void SignInRegionMenu::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(rounded(QRectF(rect()), 9), Qt::white);
    strokeInside(painter, QRectF(rect()), 9, palette::line);
}

// SignInEntryBlock

SignInEntryBlock::SignInEntryBlock(SignInModel &model, QWidget *overlayParent, QWidget *parent)
    : QWidget(parent), m_model(model), m_overlayParent(overlayParent)
{
    // Fixed vertically, so the block is exactly as tall as its visible rows and shrinks when
    // render() hides some.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    // Both hint labels share one style: muted 13 px, wrapping, at least one line high and
    // top-aligned.
    const auto hint = [this] {
        auto *label = textLabel(13, QFont::Normal, palette::muted, this);
        label->setWordWrap(true);
        label->setMinimumHeight(19);
        label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        return label;
    };
    m_hintAbove = hint();
    m_hintAbove->setObjectName(QStringLiteral("entryHint"));
    m_hintAboveRow = new SignInFormRow(m_hintAbove, 11, this);
    column->addWidget(m_hintAboveRow);

    m_picker = new MethodPicker(this);
    m_picker->setObjectName(QStringLiteral("methodPicker"));
    auto *segments = new QHBoxLayout(m_picker);
    segments->setContentsMargins(3, 3, 3, 3);
    segments->setSpacing(4);
    m_emailSegment = new SegmentButton(codeKindLabel(MacContact::email), m_picker);
    m_emailSegment->setObjectName(QStringLiteral("emailSegment"));
    m_phoneSegment = new SegmentButton(codeKindLabel(MacContact::phone), m_picker);
    m_phoneSegment->setObjectName(QStringLiteral("phoneSegment"));
    segments->addWidget(m_emailSegment, 1);
    segments->addWidget(m_phoneSegment, 1);
    m_pickerRow = new SignInFormRow(m_picker, 21, this);
    column->addWidget(m_pickerRow);

    m_label = textLabel(13, QFont::DemiBold, palette::ink, this);
    m_label->setObjectName(QStringLiteral("addressLabel"));
    m_label->setFixedHeight(19);
    m_label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_labelRow = new SignInFormRow(m_label, 21, this);
    column->addWidget(m_labelRow);

    auto *address = new QWidget(this);
    auto *addressLayout = new QVBoxLayout(address);
    addressLayout->setContentsMargins(0, 0, 0, 0);
    addressLayout->setSpacing(0);
    auto *emailInput = new SignInTextInput(QStringLiteral("输入邮箱地址"));
    emailInput->setObjectName(QStringLiteral("emailInput"));
    applyContactContentType(emailInput, MacContact::email);
    m_emailField = new SignInSymbolField(QStringLiteral("envelope"), emailInput, address);
    m_emailField->setObjectName(QStringLiteral("emailField"));
    // Both address fields sit in the same column; render() shows exactly one of them, by the
    // model's contact.
    m_phoneField = new SignInPhoneField(address);
    addressLayout->addWidget(m_emailField);
    addressLayout->addWidget(m_phoneField);
    m_addressRow = new SignInFormRow(address, 10, this);
    column->addWidget(m_addressRow);

    m_hintBelow = hint();
    m_hintBelow->setObjectName(QStringLiteral("entryHintBelow"));
    m_hintBelowRow = new SignInFormRow(m_hintBelow, 12, this);
    column->addWidget(m_hintBelowRow);

    m_passwordField = new SignInPasswordField(QStringLiteral("输入密码"), true, this);
    m_passwordField->setObjectName(QStringLiteral("passwordField"));
    m_passwordField->input()->setObjectName(QStringLiteral("passwordInput"));
    m_passwordRow = new SignInFormRow(m_passwordField, 11, this);
    column->addWidget(m_passwordRow);

    // Parented to the overlay parent rather than to this block, and kept out of any layout, so it
    // can cover the rows beneath the phone field.
    m_regionMenu = new SignInRegionMenu(overlayParent);

    // Every user action only calls the model; the widgets change when render() runs. textEdited is
    // used rather than textChanged because it is not emitted by setText(), so render() writing the
    // model's text back does not feed into the model again.
    connect(m_emailSegment, &QAbstractButton::clicked, this,
            [this] { m_model.selectContact(MacContact::email); });
    connect(m_phoneSegment, &QAbstractButton::clicked, this,
            [this] { m_model.selectContact(MacContact::phone); });
    connect(emailInput, &QLineEdit::textEdited, this,
            [this](const QString &text) { m_model.setInput(text); });
    connect(m_phoneField->input(), &QLineEdit::textEdited, this,
            [this](const QString &text) { m_model.editPhoneInput(text); });
    connect(m_passwordField->input(), &QLineEdit::textEdited, this,
            [this](const QString &text) { m_model.setPassword(text); });
    connect(m_passwordField, &SignInPasswordField::revealClicked, this,
            [this] { m_model.toggleRevealsPassword(); });
    connect(m_phoneField->region(), &QAbstractButton::clicked, this, [this] { m_model.toggleCountryMenu(); });
    connect(m_regionMenu->regionRow(), &QAbstractButton::clicked, this, [this] { m_model.chooseRegion(); });
    // Moves, resizes and relayouts of either the phone field or the overlay parent reach
    // eventFilter, which keeps the open menu under the field.
    m_phoneField->installEventFilter(this);
    overlayParent->installEventFilter(this);
}

// The address maps to whichever input the current contact shows; the password input counts only in
// password mode; code and confirmation fields belong to the code stage and give null here.
QLineEdit *SignInEntryBlock::inputFor(SignInModel::Field field) const
{
    switch (field) {
    case Field::address:
        return m_model.contact() == MacContact::email ? static_cast<QLineEdit *>(m_emailField->input())
                                                      : m_phoneField->input();
    case Field::password: return m_model.mode() == Mode::password ? m_passwordField->input() : nullptr;
    case Field::code:
    case Field::confirmation: return nullptr;
    }
    return nullptr;
}

// Row visibility by mode: code mode shows the picker, the address label and the lower hint and
// hides the upper hint and the password row; password mode shows the upper hint and the password
// row; reset mode shows only the upper hint with the address field. The address row gets 10 px
// above it in code mode and 26 otherwise.
void SignInEntryBlock::render()
{
    const Mode mode = m_model.mode();
    const MacContact contact = m_model.contact();
    const bool email = contact == MacContact::email;
    const QString hint = entryHint(mode, contact, m_model.account().logoutNeedsSignIn());

    ui::setVisibleIfChanged(m_hintAboveRow, mode != Mode::code);
    ui::setTextIfChanged(m_hintAbove, hint);
    ui::setVisibleIfChanged(m_pickerRow, mode == Mode::code);
    // Each segment is set only when it differs, and the phone segment is always the opposite of
    // the e-mail one.
    if (m_emailSegment->isChecked() != email)
        m_emailSegment->setChecked(email);
    if (m_phoneSegment->isChecked() == email)
        m_phoneSegment->setChecked(!email);
    ui::setVisibleIfChanged(m_labelRow, mode == Mode::code);
    ui::setTextIfChanged(m_label, addressLabel(contact));
    m_addressRow->setSpaceAbove(mode == Mode::code ? 10 : 26);
    ui::setVisibleIfChanged(m_emailField, email);
    ui::setVisibleIfChanged(m_phoneField, !email);
    ui::setVisibleIfChanged(m_hintBelowRow, mode == Mode::code);
    ui::setTextIfChanged(m_hintBelow, hint);
    ui::setVisibleIfChanged(m_passwordRow, mode == Mode::password);

    const bool addressFocused = m_model.focus() == Field::address;
    // The menu counts as open only for a phone contact outside the code stage, even if the model's
    // expanded flag is still set.
    const bool menuOpen = m_model.countryMenuExpanded() && !email && !m_model.isCodeStage();
    m_emailField->setHighlighted(addressFocused);
    // The phone field's border stays highlighted while the menu is open, even with the input
    // unfocused.
    m_phoneField->setBorderHighlighted(addressFocused || menuOpen);
    const QString phoneInput = m_model.phoneInput();
    m_phoneField->region()->setState(regionCode(phoneInput), menuOpen);
    // Both inputs mirror the single model input. Writing only on a difference keeps setText() from
    // moving the cursor to the end while the user is typing.
    for (QLineEdit *input :
         {static_cast<QLineEdit *>(m_emailField->input()), static_cast<QLineEdit *>(m_phoneField->input())}) {
        if (input->text() != m_model.input())
            input->setText(m_model.input());
    }
    m_passwordField->setHighlighted(m_model.focus() == Field::password);
    m_passwordField->setRevealed(m_model.revealsPassword());
    if (m_passwordField->input()->text() != m_model.password())
        m_passwordField->input()->setText(m_model.password());

    // The menu must be shown before placeRegionMenu(), which does nothing for a hidden menu.
    m_regionMenu->setRegionSelected(regionSelected(phoneInput));
    ui::setVisibleIfChanged(m_regionMenu, menuOpen);
    if (menuOpen)
        placeRegionMenu();
}

// Maps the phone field's top-left into the overlay parent and places the menu kOffset below it at
// the field's width. With the field 43 high and an offset of 50, the menu starts 7 px below the
// field's bottom edge; raise() puts it above the form rows created after it.
void SignInEntryBlock::placeRegionMenu()
{
    if (m_regionMenu->isHidden())
        return;
    const QPoint origin = m_phoneField->mapTo(m_overlayParent, QPoint(0, 0));
    const int height = m_regionMenu->sizeHint().height();
    m_regionMenu->setGeometry(origin.x(), origin.y() + SignInRegionMenu::kOffset, m_phoneField->width(),
                              height);
    m_regionMenu->raise();
}

bool SignInEntryBlock::eventFilter(QObject *watched, QEvent *event)
{
    // Repositions on any resize, move or layout request from the watched widgets and still returns
    // the base result, so the events go on to their targets.
    if (event->type() == QEvent::Resize || event->type() == QEvent::Move ||
        event->type() == QEvent::LayoutRequest)
        placeRegionMenu();
    return QWidget::eventFilter(watched, event);
}

// Made with an empty title; the form's render() sets it from the mode. The chevron is 9 px and
// sits 7 px after the text.
SignInTextLink *makeOtherModeLink(QWidget *parent)
{
    auto *link = new SignInTextLink(QString(), 13, QFont::Medium, parent);
    link->setObjectName(QStringLiteral("otherModeLink"));
    link->setTrailingSymbol(QStringLiteral("chevron.right"), 9, 7);
    link->setFixedHeight(19);
    return link;
}

// Stretches on both sides centre the three pieces. The link's lambda holds `model` by reference,
// so the model must outlive the hint; the connection uses `hint` as its context and ends with it.
QWidget *makePhoneAccountHint(SignInModel &model, QWidget *parent)
{
    auto *hint = new QWidget(parent);
    hint->setObjectName(QStringLiteral("phoneAccountHint"));
    auto *row = new QHBoxLayout(hint);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch(1);
    auto *before = textLabel(12, QFont::Normal, palette::muted, hint);
    before->setText(QStringLiteral("已有邮箱账号？"));
    row->addWidget(before);
    auto *link = new SignInTextLink(QStringLiteral("先用邮箱登录"), 12, QFont::DemiBold, hint);
    link->setObjectName(QStringLiteral("emailFirstLink"));
    QObject::connect(link, &QAbstractButton::clicked, hint,
                     [&model] { model.selectContact(MacContact::email); });
    row->addWidget(link);
    auto *after = textLabel(12, QFont::Normal, palette::muted, hint);
    after->setText(QStringLiteral("，再到「账号」绑定手机号。"));
    row->addWidget(after);
    row->addStretch(1);
    return hint;
}

} // namespace veltrano::signin
