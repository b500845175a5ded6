/*
 * Builds the code stage's column of form rows once, then refreshes it from the model on each
 * render call. The constructor wires user actions straight into SignInModel: changing the contact,
 * resending, code and password edits, and the reveal toggle. The model then drives the next
 * render, which sets texts, fonts, spacing and visibility only where they differ. While the model
 * verifies no challenge, render only blanks the code and password inputs. inputFor maps a model
 * field to the line edit that should take the focus, or null when the field has no input in the
 * current mode.
 */
#include "SignInCodeStage.h"

#include "SignInCodeField.h"
#include "SignInControls.h"
#include "SignInPalette.h"
#include "app/account-pages/core/SignInTexts.h"
#include "ui/WidgetUpdates.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace veltrano::signin {

namespace {

using Field = SignInModel::Field;
using Mode = SignInModel::Mode;

// One line shortened in the middle when too narrow; the whole text stays its accessible name.
class MiddleElidedLabel : public QWidget {
public:
    explicit MiddleElidedLabel(QWidget *parent) : QWidget(parent)
    {
        // An ignored horizontal policy lets the layout give it less than its text width;
        // paintEvent then elides the text.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        setMinimumWidth(0);
    }
    // The accessible name doubles as the text store. An unchanged text returns early; otherwise
    // the size hint and the painting are refreshed.
    void setText(const QString &text)
    {
        if (text == accessibleName())
            return;
        setAccessibleName(text);
        updateGeometry();
        update();
    }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        return QSize(metrics.horizontalAdvance(accessibleName()), metrics.height());
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setPen(palette::muted);
        // The text is elided again at every paint against the current width, so it is cut in the
        // middle only as far as needed.
        const QString shown = fontMetrics().elidedText(accessibleName(), Qt::ElideMiddle, width());
        painter.drawText(rect(), Qt::AlignLeft | Qt::AlignTop, shown);
    }
};

QLabel *statusLabel(QWidget *parent)
{
    auto *label = new QLabel(parent);
    // Plain text format keeps status texts from ever being read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    setTextColor(label, palette::muted);
    return label;
}

void setFontIfChanged(QWidget *widget, const QFont &font)
{
    // Setting an equal font would still trigger a font change and relayout, so it is skipped.
    if (widget->font() != font)
        widget->setFont(font);
}

} // namespace

SignInCodeStage::SignInCodeStage(SignInModel &model, QWidget *parent) : QWidget(parent), m_model(model)
{
    // The stage's height comes from its fixed-height rows; it never stretches vertically.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *sent = new QWidget(this);
    sent->setFixedHeight(19);
    auto *sentLayout = new QHBoxLayout(sent);
    sentLayout->setContentsMargins(0, 0, 0, 0);
    sentLayout->setSpacing(12);
    auto *sentTo = new MiddleElidedLabel(sent);
    sentTo->setObjectName(QStringLiteral("sentTo"));
    sentTo->setFont(signInFont(13));
    // A stretch of 1 lets the sent-to line take the spare width while the change-contact link
    // keeps its size hint.
    sentLayout->addWidget(sentTo, 1, Qt::AlignTop);
    m_changeContact = new SignInTextLink(QString(), 13, QFont::Medium, sent);
    m_changeContact->setObjectName(QStringLiteral("changeContactLink"));
    sentLayout->addWidget(m_changeContact, 0, Qt::AlignTop);
    // Each row sits below a gap given in points, here 15; render narrows these gaps in reset mode.
    m_sentRow = new SignInFormRow(sent, 15, this);
    column->addWidget(m_sentRow);
    // This is kept as a QWidget pointer; render casts it back to the MiddleElidedLabel made here.
    m_sentToLine = sentTo;

    m_codeField = new SignInCodeField(this);
    m_codeField->setObjectName(QStringLiteral("codeField"));
    m_codeRow = new SignInFormRow(m_codeField, 22, this);
    column->addWidget(m_codeRow);

    auto *status = new QWidget(this);
    status->setFixedHeight(18);
    auto *statusLayout = new QHBoxLayout(status);
    statusLayout->setContentsMargins(0, 0, 0, 0);
    statusLayout->setSpacing(0);
    m_statusLeft = statusLabel(status);
    m_statusLeft->setObjectName(QStringLiteral("statusLeft"));
    statusLayout->addWidget(m_statusLeft, 0, Qt::AlignTop);
    // The stretch keeps the left status at the left edge and pushes the countdown and resend link
    // to the right.
    statusLayout->addStretch(1);
    m_countdown = statusLabel(status);
    m_countdown->setObjectName(QStringLiteral("countdown"));
    statusLayout->addWidget(m_countdown, 0, Qt::AlignTop);
    m_resend = new SignInTextLink(QString(), 12, QFont::Normal, status);
    m_resend->setObjectName(QStringLiteral("resendLink"));
    statusLayout->addWidget(m_resend, 0, Qt::AlignTop);
    m_statusRow = new SignInFormRow(status, 14, this);
    m_status = status;
    column->addWidget(m_statusRow);

    m_rejection = new SignInAlert(this);
    m_rejection->setObjectName(QStringLiteral("codeRejection"));
    // The rejection text is set once; render only shows or hides its row.
    m_rejection->setText(codeRejectionText());
    m_rejectionRow = new SignInFormRow(m_rejection, 10, this);
    column->addWidget(m_rejectionRow);

    m_newPassword = new SignInPasswordField(QStringLiteral("新密码（至少 8 个字符）"), true, this);
    m_newPassword->setObjectName(QStringLiteral("newPasswordField"));
    m_newPassword->input()->setObjectName(QStringLiteral("newPasswordInput"));
    m_newPassword->setNewPassword(true);
    m_newPasswordRow = new SignInFormRow(m_newPassword, 23, this);
    column->addWidget(m_newPasswordRow);
    m_confirmation = new SignInPasswordField(QStringLiteral("确认新密码"), false, this);
    m_confirmation->setObjectName(QStringLiteral("confirmationField"));
    m_confirmation->input()->setObjectName(QStringLiteral("confirmationInput"));
    m_confirmation->setNewPassword(true);
    m_confirmationRow = new SignInFormRow(m_confirmation, 8, this);
    column->addWidget(m_confirmationRow);

    connect(m_changeContact, &QAbstractButton::clicked, this, [this] { m_model.changeContact(); });
    connect(m_resend, &QAbstractButton::clicked, this, [this] {
        // Resend asks the model for a new code for the same challenge, and only while one is being
        // verified.
        if (m_model.verifying())
            m_model.requestCode(*m_model.verifying());
    });
    connect(m_codeField, &SignInCodeField::edited, this,
            [this](const QString &text) { m_model.editCode(text); });
    // textEdited ignores render's own setText calls, so model updates don't echo back as edits.
    connect(m_newPassword->input(), &QLineEdit::textEdited, this,
            [this](const QString &text) { m_model.setPassword(text); });
    connect(m_newPassword, &SignInPasswordField::revealClicked, this,
            [this] { m_model.toggleRevealsPassword(); });
    connect(m_confirmation->input(), &QLineEdit::textEdited, this,
            [this](const QString &text) { m_model.setConfirmation(text); });
}

QLineEdit *SignInCodeStage::inputFor(SignInModel::Field field) const
{
    // Password and confirmation have inputs here only in reset mode; the address never belongs to
    // this stage.
    const bool reset = m_model.mode() == Mode::reset;
    switch (field) {
    case Field::code: return m_codeField->input();
    case Field::password: return reset ? m_newPassword->input() : nullptr;
    case Field::confirmation: return reset ? m_confirmation->input() : nullptr;
    case Field::address: return nullptr;
    }
    // Reached only for a value outside the enum.
    return nullptr;
}

void SignInCodeStage::render(const SignInModel::FormState &form)
{
    // Without a challenge the stage shows nothing of its own, so the rest of render is skipped.
    if (!m_model.verifying()) {
        // Hidden in the entry stage: its inputs keep no code or password typed before (setText,
        // unlike clear(), leaves nothing in the undo history).
        m_codeField->setState(QString(), false, false, false, m_model.contact());
        for (QLineEdit *input : {m_newPassword->input(), m_confirmation->input()}) {
            if (!input->text().isEmpty())
                input->setText(QString());
        }
        return;
    }
    const SignInModel::Challenge &challenge = *m_model.verifying();
    const Mode mode = m_model.mode();
    const bool reset = mode == Mode::reset;
    // The expired look applies only in plain code mode; in reset mode the boxes stay enabled and
    // keep their digits after expiry.
    const bool expired = form.expired && mode == Mode::code;
    // The inline rejection is hidden once the code has expired, in either mode.
    const bool rejected = m_model.showsInlineCodeRejection() && !form.expired;

    // Reset mode tightens the layout throughout: gaps of 11, 23 and 11 instead of 15, 22 and 14,
    // and fonts one point smaller.
    m_sentRow->setSpaceAbove(reset ? 11 : 15);
    // m_sentToLine is only ever the MiddleElidedLabel built in the constructor.
    static_cast<MiddleElidedLabel *>(m_sentToLine)->setText(sentToLine(challenge, form.sent, mode));
    ui::setTextIfChanged(m_changeContact, changeContactTitle(challenge.contact));
    m_changeContact->setSize(reset ? 12 : 13, QFont::Medium);
    m_codeRow->setSpaceAbove(reset ? 23 : 22);

    m_codeField->setState(m_model.code(), expired, rejected, m_model.focus() == Field::code,
                          challenge.contact);

    m_statusRow->setSpaceAbove(reset ? 11 : 14);
    m_status->setFixedHeight(reset ? 17 : 18);
    // statusRow decides which left part and which right part appear and what they say.
    const StatusRow status = statusRow(mode, form.expired, form.sent, form.seconds);
    const QFont statusFont = signInFont(reset ? 11 : 12);
    setFontIfChanged(m_statusLeft, statusFont);
    setFontIfChanged(m_countdown, statusFont);
    ui::setTextIfChanged(m_statusLeft, status.leftText);
    ui::setVisibleIfChanged(m_statusLeft, status.left != StatusRow::Left::none);
    const QColor leftColor =
        status.left == StatusRow::Left::expiredWarning ? palette::warning : palette::muted;
    // The left text turns to the warning colour only for the expired warning; the palette is
    // rewritten only when the colour differs.
    if (m_statusLeft->palette().color(QPalette::WindowText) != leftColor)
        setTextColor(m_statusLeft, leftColor);
    ui::setVisibleIfChanged(m_countdown, status.right == StatusRow::Right::countdown);
    ui::setVisibleIfChanged(m_resend, status.right == StatusRow::Right::resendLink);
    // Only the right part that is shown gets its text updated.
    if (status.right == StatusRow::Right::countdown)
        ui::setTextIfChanged(m_countdown, status.rightText);
    if (status.right == StatusRow::Right::resendLink) {
        ui::setTextIfChanged(m_resend, status.rightText);
        m_resend->setSize(reset ? 11 : 12, QFont::Normal);
    }

    ui::setVisibleIfChanged(m_rejectionRow, rejected);
    ui::setVisibleIfChanged(m_newPasswordRow, reset);
    ui::setVisibleIfChanged(m_confirmationRow, reset);
    m_newPassword->setHighlighted(m_model.focus() == Field::password);
    m_newPassword->setRevealed(m_model.revealsPassword());
    m_confirmation->setHighlighted(m_model.focus() == Field::confirmation);
    // The model owns the texts. Comparing first avoids a setText after the user's own edit, which
    // would reset the cursor and undo history.
    if (m_newPassword->input()->text() != m_model.password())
        m_newPassword->input()->setText(m_model.password());
    if (m_confirmation->input()->text() != m_model.confirmation())
        m_confirmation->input()->setText(m_model.confirmation());
}

} // namespace veltrano::signin
