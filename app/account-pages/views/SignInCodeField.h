#pragma once

#include "app/account/types/MacContact.h"

#include <QColor>
#include <QLineEdit>
#include <QWidget>

#include <array>

namespace veltrano::signin {

// How one of the six code boxes looks.
struct CodeBoxLook {
    QColor fill;
    QColor border;
    bool caret = false;
    QString digit; // empty: no digit in this box
    bool operator==(const CodeBoxLook &) const = default;
};

// The six boxes for the digits shown (none while expired), the rejected look and the focus.
std::array<CodeBoxLook, 6> codeBoxLooks(const QString &digits, bool expired, bool rejected, bool focused);

// The six-box code entry: painted boxes under one transparent input that receives every keystroke
// and paste. The owner filters what is typed (edited) and sets what is shown (setState).
class SignInCodeField : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 53;
    static constexpr int kSpacing = 9;
    static constexpr qreal kRadius = 9;

    explicit SignInCodeField(QWidget *parent = nullptr);

    QLineEdit *input() const { return m_input; }
    void setState(const QString &digits, bool expired, bool rejected, bool focused, MacContact contact);
    const std::array<CodeBoxLook, 6> &looks() const { return m_looks; }

Q_SIGNALS:
    void edited(const QString &text);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QLineEdit *m_input;
    std::array<CodeBoxLook, 6> m_looks;
};

} // namespace veltrano::signin
