/*
 * Builds the sign-in and security page: a profile card with the account name and the switch and
 * sign-out buttons, then the e-mail, phone and password rows. render() derives an
 * AccountPageViewState from the signed-in account and the source snapshot, and updates only the
 * widgets that changed. A RenderScheduler reruns it on each source change and after setSignedIn.
 * The rows' links open either the editor sheet or a confirmation sheet, and each of the three
 * openers returns while either sheet is open.
 */
#include "app/account-pages/views/MacAccountPage.h"

#include "app/account-pages/views/MacAccountEditor.h"
#include "ui/ButtonStyles.h"
#include "ui/Colors.h"
#include "ui/ConfirmationSheet.h"
#include "ui/Controls.h"
#include "ui/IconTile.h"
#include "ui/KeyActivation.h"
#include "ui/MiddleElidedLabel.h"
#include "ui/PanelBorder.h"
#include "ui/RenderScheduler.h"
#include "ui/TextStyle.h"
#include "ui/Tint.h"
#include "ui/WidgetUpdates.h"

#include "ui/ViewTask.h"
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace veltrano {

namespace {

// Fixed label width so that the values of the e-mail, phone and password rows all start at the
// same x.
constexpr int kLabelColumn = 82;

QLabel *methodLabel(const QString &text, QWidget *parent)
{
    auto *label = ui::plainLabel(text, parent);
    label->setFont(ui::font(ui::TextStyle::body));
    label->setFixedWidth(kLabelColumn);
    return label;
}

QWidget *divider(QWidget *parent)
{
    return new ui::Divider(0, parent);
}

// A link of a row's trailing edge: as wide as its text, so that the links of every row end at the
// same x (a push button's minimum width would centre a short text inside a wider button).
class RowLink final : public QPushButton {
public:
    using QPushButton::QPushButton;

    QSize sizeHint() const override
    {
        QSize hint = QPushButton::sizeHint();
        // The width is the text's advance alone, with no padding, while the height keeps the push
        // button's hint; a text 48 px wide gives a 48 px wide hint.
        hint.setWidth(fontMetrics().horizontalAdvance(text()));
        return hint;
    }
    // Equal to the hint, so the layout cannot squeeze the link below its text.
    QSize minimumSizeHint() const override { return sizeHint(); }
};

QPushButton *linkButton(const QString &name, QWidget *parent)
{
    auto *button = new RowLink(parent);
    button->setObjectName(name);
    ui::makeLink(button);
    // A fixed policy holds the link at its hint, so the stretch or the value label before it takes
    // all spare room.
    button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return button;
}

} // namespace

MacAccountPage::MacAccountPage(AccountPageSource &account, MacAccount signedIn,
                               std::function<void()> switchAccount, QWidget *parent)
    : QWidget(parent), m_account(account), m_signedIn(std::move(signedIn)),
      m_switchAccount(std::move(switchAccount))
{
    setObjectName(QStringLiteral("accountPage"));
    build();
    m_scheduler = new ui::RenderScheduler(this, [this] { render(); });
    m_scheduler->watch(&m_account, &AccountPageSource::changed);
    m_scheduler->renderNow();
}

MacAccountPage::~MacAccountPage() = default;

void MacAccountPage::setSignedIn(const MacAccount &signedIn)
{
    // An equal account reaches neither the scheduler nor render().
    if (signedIn == m_signedIn)
        return;
    m_signedIn = signedIn;
    m_scheduler->request();
}

void MacAccountPage::build()
{
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(10);
    auto *title = ui::plainLabel(QStringLiteral("登录与安全"), this);
    title->setFont(ui::systemFont(17, QFont::DemiBold));
    page->addWidget(title);

    // The card holds every control below the title, so render() can disable them all at once
    // through cardEnabled.
    m_card = ui::panelBorder(new QWidget(this));
    m_card->setObjectName(QStringLiteral("profile"));
    auto *card = new QVBoxLayout(m_card);
    card->setContentsMargins(14, 14, 14, 14);
    card->setSpacing(11);

    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    header->addWidget(
        new ui::IconTile(QStringLiteral("person.crop.circle"), ui::SystemColor::blue, 38, m_card));
    auto *names = new QVBoxLayout;
    names->setSpacing(3);
    m_name = new ui::MiddleElidedLabel(1, m_card);
    m_name->setObjectName(QStringLiteral("name"));
    QFont semibold = ui::font(ui::TextStyle::body);
    semibold.setWeight(QFont::DemiBold);
    m_name->setFont(semibold);
    names->addWidget(m_name);
    auto *caption = ui::plainLabel(QStringLiteral("Veltrano 账号"), m_card);
    caption->setFont(ui::font(ui::TextStyle::caption));
    ui::tintText(caption, ui::SystemColor::secondaryLabel);
    names->addWidget(caption);
    header->addLayout(names, 1);
    header->addSpacing(8);
    m_switch = new QPushButton(QStringLiteral("切换账号"), m_card);
    m_switch->setObjectName(QStringLiteral("switchAccount"));
    ui::makeBordered(m_switch);
    connect(m_switch, &QPushButton::clicked, this, [this] {
        // Tested because calling an empty std::function throws std::bad_function_call.
        if (m_switchAccount)
            m_switchAccount();
    });
    header->addWidget(m_switch);
    m_signOut = new QPushButton(QStringLiteral("退出登录"), m_card);
    m_signOut->setObjectName(QStringLiteral("signOut"));
    ui::makeBordered(m_signOut);
    connect(m_signOut, &QPushButton::clicked, this, &MacAccountPage::confirmSignOut);
    header->addWidget(m_signOut);
    for (QPushButton *button : {m_switch, m_signOut})
        ui::activateOnReturn(button);
    card->addLayout(header);

    card->addWidget(divider(m_card));
    // Each call fills the matching ContactRow with its widgets; dividers separate the header, the
    // two contact rows and the password row.
    card->addWidget(buildContactRow(MacContact::email, m_email));
    card->addWidget(divider(m_card));
    card->addWidget(buildContactRow(MacContact::phone, m_phone));
    card->addWidget(divider(m_card));

    auto *password = new QWidget(m_card);
    password->setObjectName(QStringLiteral("passwordRow"));
    auto *passwordRow = new QHBoxLayout(password);
    passwordRow->setContentsMargins(0, 0, 0, 0);
    passwordRow->addWidget(methodLabel(QStringLiteral("密码"), password));
    m_passwordStatus = ui::plainLabel({}, password);
    m_passwordStatus->setObjectName(QStringLiteral("passwordStatus"));
    m_passwordStatus->setFont(ui::font(ui::TextStyle::body));
    ui::tintText(m_passwordStatus, ui::SystemColor::secondaryLabel);
    passwordRow->addWidget(m_passwordStatus);
    passwordRow->addStretch(1);
    m_passwordButton = linkButton(QStringLiteral("passwordButton"), password);
    // std::nullopt opens the editor in password mode.
    connect(m_passwordButton, &QPushButton::clicked, this, [this] { openEditor(std::nullopt); });
    passwordRow->addWidget(m_passwordButton);
    card->addWidget(password);

    page->addWidget(m_card);
    page->addStretch(1);
}

// Builds all three links at once; renderContact then hides the ones that do not apply, and hidden
// links take no room in the row.
QWidget *MacAccountPage::buildContactRow(MacContact contact, ContactRow &row)
{
    auto *holder = new QWidget(m_card);
    holder->setObjectName(toString(contact) + QStringLiteral("Row"));
    auto *layout = new QHBoxLayout(holder);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(methodLabel(label(contact), holder));
    auto *value = new ui::MiddleElidedLabel(1, holder);
    value->setObjectName(QStringLiteral("value"));
    value->setFont(ui::font(ui::TextStyle::body));
    ui::tintText(value, ui::SystemColor::secondaryLabel);
    // Stored as a QLabel in ContactRow, so renderContact casts it back to MiddleElidedLabel to set
    // the full text.
    row.value = value;
    layout->addWidget(value, 1);
    layout->addSpacing(8);
    row.change = linkButton(QStringLiteral("change"), holder);
    row.change->setText(QStringLiteral("更换"));
    // "更换" and the bind link both open the editor for this contact.
    connect(row.change, &QPushButton::clicked, this, [this, contact] { openEditor(contact); });
    layout->addWidget(row.change);
    row.unlink = linkButton(QStringLiteral("unlink"), holder);
    row.unlink->setText(QStringLiteral("解除绑定"));
    connect(row.unlink, &QPushButton::clicked, this, [this, contact] { confirmUnlink(contact); });
    layout->addWidget(row.unlink);
    row.bind = linkButton(QStringLiteral("bind"), holder);
    connect(row.bind, &QPushButton::clicked, this, [this, contact] { openEditor(contact); });
    layout->addWidget(row.bind);
    return holder;
}

void MacAccountPage::renderNow()
{
    m_scheduler->renderNow();
}

void MacAccountPage::render()
{
    const AccountPageViewState state = AccountPageViewState::of(m_signedIn, m_account.snapshot());
    // States compare equal when nothing visible changed, and then no widget is touched.
    if (m_shown == state)
        return;
    m_name->setFullText(state.name);
    renderContact(state.email, m_email);
    renderContact(state.phone, m_phone);
    ui::setTextIfChanged(m_passwordStatus, state.passwordStatus);
    ui::setVisibleIfChanged(m_passwordButton, state.passwordHasButton);
    ui::setTextIfChanged(m_passwordButton, state.passwordButton);
    // Disabling the card also disables its children, including the header buttons. m_switch's own
    // enabled state only takes effect while the card is enabled.
    ui::setEnabledIfChanged(m_card, state.cardEnabled);
    ui::setEnabledIfChanged(m_switch, state.switchEnabled);
    m_shown = state;
}

void MacAccountPage::renderContact(const ContactRowState &state, ContactRow &row)
{
    static_cast<ui::MiddleElidedLabel *>(row.value)->setFullText(state.valueText);
    // change follows bound, unlink follows canUnlink, and bind follows the opposite of bound, so a
    // bound row never shows the bind link.
    ui::setVisibleIfChanged(row.change, state.bound);
    ui::setAccessibleNameIfChanged(row.change, state.changeAccessibleName);
    ui::setVisibleIfChanged(row.unlink, state.canUnlink);
    ui::setAccessibleNameIfChanged(row.unlink, state.unlinkAccessibleName);
    ui::setVisibleIfChanged(row.bind, !state.bound);
    ui::setTextIfChanged(row.bind, state.bindTitle);
}

void MacAccountPage::openEditor(std::optional<MacContact> contact)
{
    // A click while a sheet is open is dropped. Both members are QPointers, which become null once
    // their sheet object is destroyed, and that lets the next click through.
    if (m_editor || m_confirmation)
        return;
    m_editor = MacAccountEditor::present(m_account, contact, this);
}

void MacAccountPage::confirmSignOut()
{
    if (m_editor || m_confirmation)
        return;
    const ConfirmationTexts texts = signOutConfirmation();
    // The callback captures a plain pointer to the source rather than this; the header requires
    // the source to outlive the page.
    AccountPageSource *account = &m_account;
    m_confirmation =
        ui::MacConfirmationSheet::present(this, texts.title, texts.message, texts.action, texts.symbol,
                                          std::nullopt, [account] { ui::runViewTask(account->signOut()); });
}

void MacAccountPage::confirmUnlink(MacContact contact)
{
    if (m_editor || m_confirmation)
        return;
    const ConfirmationTexts texts = unlinkConfirmation(contact);
    AccountPageSource *account = &m_account;
    m_confirmation = ui::MacConfirmationSheet::present(
        this, texts.title, texts.message, texts.action, texts.symbol, std::nullopt,
        [account, contact] { ui::runViewTask(account->removeContact(contact)); });
}

} // namespace veltrano
