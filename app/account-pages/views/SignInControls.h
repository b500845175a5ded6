#pragma once

#include <QAbstractButton>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

class QHBoxLayout;
class QLabel;

namespace veltrano::signin {

// A font of the system family at `pixels` logical pixels.
QFont signInFont(qreal pixels, QFont::Weight weight = QFont::Normal);
// The label colour of `widget`'s text, set through its palette.
void setTextColor(QWidget *widget, const QColor &color);

// A symbol of the registry drawn centred in its box, in one colour.
class SignInSymbol : public QWidget {
    Q_OBJECT
public:
    SignInSymbol(const QString &symbol, qreal size, const QColor &color, QWidget *parent = nullptr);
    QString symbol() const { return m_symbol; }
    void setSymbol(const QString &symbol);
    void setColor(const QColor &color);
    void setOpacity(qreal opacity);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    qreal m_size;
    QColor m_color;
    qreal m_opacity = 1;
};

// The rounded field frame: fieldFill, a 1 px border in accent while highlighted, line otherwise.
// The frame paints only; its owner says when it is highlighted (its child has the focus).
class SignInFieldFrame : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 43;
    static constexpr qreal kRadius = 9;

    explicit SignInFieldFrame(QWidget *parent = nullptr);
    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);
    QColor borderColor() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_highlighted = false;
};

// The plain single-line input of the sign-in fields: no frame of its own, transparent, 14 px ink
// text and the #65738B placeholder, which is also its accessible name.
class SignInTextInput : public QLineEdit {
    Q_OBJECT
public:
    explicit SignInTextInput(const QString &placeholder, QWidget *parent = nullptr);
};

// The framed field with a leading symbol ("envelope", "lock") and an input.
class SignInSymbolField : public SignInFieldFrame {
    Q_OBJECT
public:
    SignInSymbolField(const QString &symbol, SignInTextInput *input, QWidget *parent = nullptr);
    SignInTextInput *input() const { return m_input; }

protected:
    QHBoxLayout *row() const { return m_row; }

private:
    SignInTextInput *m_input;
    QHBoxLayout *m_row;
};

// The password entry: lock, input, and for the password itself (not its confirmation) the reveal
// button ("显示密码" / "隐藏密码"). The confirmation is always masked.
class SignInPasswordField : public SignInSymbolField {
    Q_OBJECT
public:
    SignInPasswordField(const QString &title, bool revealable, QWidget *parent = nullptr);

    QAbstractButton *revealButton() const { return m_reveal; } // null for the confirmation
    // Shows the text in clear (only a revealable field) and marks a new or an existing password.
    void setRevealed(bool revealed);
    void setNewPassword(bool isNew);

Q_SIGNALS:
    void revealClicked();

private:
    QAbstractButton *m_reveal = nullptr;
    bool m_revealed = false;
};

// The plain text link: the title in `link` at the given size and weight.
class SignInTextLink : public QPushButton {
    Q_OBJECT
public:
    SignInTextLink(const QString &title, qreal size, QFont::Weight weight, QWidget *parent = nullptr);
    void setSize(qreal size, QFont::Weight weight);
    // A symbol after the title (the other-mode link's "chevron.right"), `spacing` apart.
    void setTrailingSymbol(const QString &symbol, qreal size, int spacing);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    qreal m_symbolSize = 0;
    int m_spacing = 0;
};

// The inline alert row: "exclamationmark.circle" and the text in `warning`, wrapping, at least
// 18 high; one alert element read by the text, announced as it shows and as its text changes.
class SignInAlert : public QWidget {
    Q_OBJECT
public:
    explicit SignInAlert(QWidget *parent = nullptr);
    QString text() const;
    void setText(const QString &text);

private:
    QLabel *m_text;
};

// The filled primary button: 41 high, accent (0.83 while pressed), #E9EDF5 with a #52617A label
// when disabled; the whole shape takes clicks.
class SignInPrimaryButton : public QPushButton {
    Q_OBJECT
public:
    static constexpr int kHeight = 41;
    static constexpr qreal kRadius = 7;
    static constexpr qreal kPressedOpacity = 0.83;

    explicit SignInPrimaryButton(QWidget *parent = nullptr);
    QColor fillColor() const; // what paintEvent fills with now
    QColor labelColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &position) const override;
};

// One row of a sign-in column: its content with a fixed space above it; hidden with its space.
class SignInFormRow : public QWidget {
    Q_OBJECT
public:
    SignInFormRow(QWidget *content, int spaceAbove, QWidget *parent = nullptr,
                  Qt::Alignment alignment = Qt::Alignment());
    QWidget *content() const { return m_content; }
    int spaceAbove() const;
    void setSpaceAbove(int points);

private:
    QWidget *m_content;
};

} // namespace veltrano::signin
