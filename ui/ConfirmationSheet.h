#pragma once

#include <QColor>
#include <QDialog>
#include <QString>

#include <functional>
#include <optional>

class QPushButton;

namespace veltrano::ui {

// The confirmation dialog of the actions that end something for the user. With a symbol it shows
// the emphasised layout (symbol tile, optional detail line, red confirming button), without one
// the compact layout (blue confirming button). "取消" holds the focus and Return; Escape cancels;
// the confirming button closes the sheet first and then runs `confirm`, once for the sheet's life
// however often it is activated.
class MacConfirmationSheet final : public QDialog {
    Q_OBJECT
public:
    static constexpr int kEmphasisedWidth = 366;
    static constexpr int kCompactWidth = 356;
    static constexpr int kMinimumBlockWithDetail = 208;
    static constexpr int kMinimumBlock = 165;
    static QColor emphasisRed() { return QColor(183, 55, 65); }
    static QColor actionBlue() { return QColor(52, 85, 212); }

    MacConfirmationSheet(QString title, QString message, QString action, std::optional<QString> symbol,
                         std::optional<QString> detail, std::function<void()> confirm,
                         QWidget *parent = nullptr);

    // Builds the sheet over `parent`'s window, opens it window-modal and answers it; it deletes
    // itself once closed.
    static MacConfirmationSheet *present(QWidget *parent, QString title, QString message, QString action,
                                         std::optional<QString> symbol, std::optional<QString> detail,
                                         std::function<void()> confirm);

    bool isCompact() const { return !m_symbol.has_value(); }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *confirmButton() const { return m_confirm; }

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void buildEmphasised(const QString &title, const QString &message, const QString &detail, bool hasDetail);
    void buildCompact(const QString &title, const QString &message);
    void confirmOnce();
    void fitHeight();

    std::optional<QString> m_symbol;
    std::function<void()> m_onConfirm;
    bool m_closing = false;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_confirm = nullptr;
};

} // namespace veltrano::ui
