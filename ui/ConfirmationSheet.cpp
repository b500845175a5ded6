#include "ui/ConfirmationSheet.h"

#include "ui/Accessibility.h"
#include "ui/Colors.h"
#include "ui/FocusRing.h"
#include "ui/Icons.h"
#include "ui/KeyActivation.h"
#include "ui/MiddleElidedLabel.h"
#include "ui/Sheet.h"
#include "ui/TextStyle.h"
#include "ui/Tint.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

namespace veltrano::ui {

namespace {

// The compact layout's extra space between the message's lines.
constexpr qreal kCompactLineSpacing = 3;

// The sheet's own button look: a rounded rectangle filled with `fill` (white label) or, without
// one, the control background with a hairline border; 75 % opacity while pressed.
class SheetButton final : public QPushButton {
public:
    SheetButton(const QString &text, std::optional<QColor> fill, bool compact, QWidget *parent)
        : QPushButton(text, parent), m_fill(fill), m_compact(compact)
    {
        setFont(systemFont(12, QFont::DemiBold));
        setFixedHeight(compact ? 33 : 34);
        setSizePolicy(compact ? QSizePolicy::Fixed : QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Return goes where the focus is drawn; Cancel holds both when the sheet opens.
        activateOnReturn(this);
        addFocusRing(this, kRadius, [this] { return m_fill.value_or(QColor()); });
    }

    QSize sizeHint() const override
    {
        return {fontMetrics().horizontalAdvance(text()) + 2 * kMargin, m_compact ? 33 : 34};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (isDown())
            painter.setOpacity(0.75);
        const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        QPainterPath path;
        path.addRoundedRect(shape, kRadius, kRadius);
        painter.fillPath(path, m_fill ? *m_fill : systemColor(SystemColor::controlBackground, this));
        if (!m_fill) {
            painter.setPen(QPen(systemColor(SystemColor::separator, this), 1));
            painter.drawPath(path);
        }
        painter.setPen(m_fill ? QColor(Qt::white) : systemColor(SystemColor::label, this));
        painter.setFont(font());
        painter.drawText(rect().adjusted(kMargin, 0, -kMargin, 0), Qt::AlignCenter, text());
    }

private:
    static constexpr int kMargin = 14;
    static constexpr int kRadius = 7;

    std::optional<QColor> m_fill;
    bool m_compact;
};

// The emphasised layout's symbol: tinted red on a 48 × 48 tile of system red at 10 %.
class SymbolTile final : public QWidget {
public:
    SymbolTile(QString symbol, QWidget *parent) : QWidget(parent), m_symbol(std::move(symbol))
    {
        setFixedSize(kEdge, kEdge);
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 11, 11);
        painter.fillPath(path, withOpacity(systemColor(SystemColor::red, this), 0.10));
        const bool dark = appearanceOf(this) == Appearance::dark;
        const QColor ink = dark ? systemColor(SystemColor::red, this) : MacConfirmationSheet::emphasisRed();
        const QPixmap image = Icons::pixmap(m_symbol, kSymbol, ink, devicePixelRatioF());
        if (image.isNull())
            return;
        const QRectF target((kEdge - kSymbol) / 2.0, (kEdge - kSymbol) / 2.0, kSymbol, kSymbol);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawPixmap(target, image, QRectF(image.rect()));
    }

private:
    static constexpr int kEdge = 48;
    static constexpr int kSymbol = 25;
    QString m_symbol;
};

QLabel *wrappingLabel(const QString &text, const QFont &font, Qt::Alignment alignment)
{
    auto *label = new QLabel;
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    label->setWordWrap(true);
    label->setAlignment(alignment);
    return label;
}

// The message, verbatim: plain text (every space kept, nothing read as markup), wrapping, with
// `spacing` extra pixels between its lines, which a plain QLabel cannot give.
class MessageLabel final : public QLabel {
public:
    MessageLabel(const QString &text, qreal spacing, Qt::Alignment alignment) : m_spacing(spacing)
    {
        setObjectName(QStringLiteral("message"));
        setTextFormat(Qt::PlainText);
        setText(text);
        setFont(systemFont(13));
        setWordWrap(true);
        setAlignment(alignment);
        setTextInteractionFlags(Qt::NoTextInteraction);
        tintText(this, SystemColor::secondaryLabel);
    }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override
    {
        return static_cast<int>(std::ceil(layoutAt(width)->size().height()));
    }
    QSize sizeHint() const override
    {
        const auto document = layoutAt(-1);
        return {static_cast<int>(std::ceil(document->idealWidth())),
                static_cast<int>(std::ceil(document->size().height()))};
    }
    QSize minimumSizeHint() const override { return {0, fontMetrics().height()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        const auto document = layoutAt(width());
        QAbstractTextDocumentLayout::PaintContext context;
        context.palette = palette();
        context.palette.setColor(QPalette::Text, palette().color(foregroundRole()));
        document->documentLayout()->draw(&painter, context);
    }

private:
    std::unique_ptr<QTextDocument> layoutAt(int width) const
    {
        auto document = std::make_unique<QTextDocument>();
        document->setDefaultFont(font());
        document->setDocumentMargin(0);
        QTextOption option(alignment() & Qt::AlignHorizontal_Mask);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        document->setDefaultTextOption(option);
        document->setPlainText(text());
        if (m_spacing > 0) {
            QTextCursor cursor(document.get());
            cursor.select(QTextCursor::Document);
            QTextBlockFormat spaced;
            spaced.setLineHeight(m_spacing, QTextBlockFormat::LineDistanceHeight);
            cursor.mergeBlockFormat(spaced);
        }
        document->setTextWidth(width);
        return document;
    }

    qreal m_spacing;
};

} // namespace

MacConfirmationSheet::MacConfirmationSheet(QString title, QString message, QString action,
                                           std::optional<QString> symbol, std::optional<QString> detail,
                                           std::function<void()> confirm, QWidget *parent)
    : QDialog(parent), m_symbol(std::move(symbol)), m_onConfirm(std::move(confirm))
{
    setObjectName(QStringLiteral("confirmationSheet"));
    setWindowTitle(title);
    const bool compact = isCompact();
    m_cancel = new SheetButton(QStringLiteral("取消"), std::nullopt, compact, this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    m_confirm = new SheetButton(action, compact ? actionBlue() : emphasisRed(), compact, this);
    m_confirm->setObjectName(QStringLiteral("confirm"));
    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, &MacConfirmationSheet::confirmOnce);
    if (compact)
        buildCompact(title, message);
    else
        buildEmphasised(title, message, detail.value_or(QString()), detail.has_value());
    wireDefaultButton(this, m_cancel);
    showFocusRingFromTheStart(m_cancel);
    fitHeight();
}

MacConfirmationSheet *MacConfirmationSheet::present(QWidget *parent, QString title, QString message,
                                                    QString action, std::optional<QString> symbol,
                                                    std::optional<QString> detail,
                                                    std::function<void()> confirm)
{
    auto *sheet = new MacConfirmationSheet(std::move(title), std::move(message), std::move(action),
                                           std::move(symbol), std::move(detail), std::move(confirm), parent);
    openSheet(sheet);
    return sheet;
}

void MacConfirmationSheet::buildEmphasised(const QString &title, const QString &message,
                                           const QString &detail, bool hasDetail)
{
    setFixedWidth(kEmphasisedWidth);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(21, 21, 21, 21);
    outer->setSpacing(0);

    auto *block = new QWidget(this);
    block->setObjectName(QStringLiteral("contentBlock"));
    block->setMinimumHeight(hasDetail ? kMinimumBlockWithDetail : kMinimumBlock);
    auto *column = new QVBoxLayout(block);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(new SymbolTile(*m_symbol, block), 0, Qt::AlignHCenter);
    column->addSpacing(13);
    auto *heading = wrappingLabel(title, systemFont(18, QFont::DemiBold), Qt::AlignHCenter);
    heading->setObjectName(QStringLiteral("title"));
    markHeading(heading);
    column->addWidget(heading);

    auto *texts = new QVBoxLayout;
    texts->setContentsMargins(4, 18, 4, 16);
    texts->setSpacing(10);
    if (hasDetail) {
        auto *line = new MiddleElidedLabel(2, block);
        line->setObjectName(QStringLiteral("detail"));
        line->setFont(systemFont(13));
        line->setAlignment(Qt::AlignHCenter);
        tintText(line, SystemColor::secondaryLabel);
        line->setFullText(detail);
        texts->addWidget(line);
    }
    texts->addWidget(new MessageLabel(message, 0, Qt::AlignHCenter));
    column->addLayout(texts);
    column->addStretch(1);
    outer->addWidget(block);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(12);
    buttons->addWidget(m_cancel, 1);
    buttons->addWidget(m_confirm, 1);
    outer->addLayout(buttons);
}

void MacConfirmationSheet::buildCompact(const QString &title, const QString &message)
{
    setFixedWidth(kCompactWidth);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(23, 23, 23, 23);
    outer->setSpacing(13);
    auto *heading = wrappingLabel(title, systemFont(20, QFont::Bold), Qt::AlignLeft);
    heading->setObjectName(QStringLiteral("title"));
    markHeading(heading);
    outer->addWidget(heading);
    outer->addWidget(new MessageLabel(message, kCompactLineSpacing, Qt::AlignLeft));
    outer->addSpacing(6);
    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(9);
    buttons->addStretch(1);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    outer->addLayout(buttons);
}

void MacConfirmationSheet::fitHeight()
{
    // A fixed width; the height is what the wrapped texts need at that width.
    layout()->activate();
    QLayout *column = layout();
    setFixedHeight(column->hasHeightForWidth() ? column->totalHeightForWidth(width())
                                               : column->totalSizeHint().height());
}

void MacConfirmationSheet::confirmOnce()
{
    if (m_closing)
        return;
    m_closing = true;
    // The sheet is gone before the action runs; the action is this sheet's, whatever it changes.
    const auto action = m_onConfirm;
    accept();
    if (action)
        action();
}

void MacConfirmationSheet::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    m_cancel->setFocus(Qt::OtherFocusReason);
}

void MacConfirmationSheet::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), systemColor(SystemColor::controlBackground, this));
}

void MacConfirmationSheet::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    if (event->type() == QEvent::FontChange && layout())
        fitHeight();
}

} // namespace veltrano::ui
