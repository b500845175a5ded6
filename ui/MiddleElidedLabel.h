#pragma once

#include <QLabel>

namespace veltrano::ui {

// Plain text wrapped over at most `maxLines` lines; what does not fit is cut out of the middle
// with an ellipsis; the whole text is the tool tip. One line gives a middle-elided title.
class MiddleElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit MiddleElidedLabel(int maxLines, QWidget *parent = nullptr);

    void setFullText(const QString &text);
    QString fullText() const { return m_fullText; }
    int maxLines() const { return m_maxLines; }

    // `text` as it fits in `maxLines` lines of `width` pixels in `font` (wrapped at word
    // boundaries or anywhere, as a word-wrapped label wraps): unchanged when it fits, else the
    // longest head and tail around "…" that fit.
    static QString elided(const QString &text, const QFont &font, int width, int maxLines);
    // How many lines `text` takes at `width`, wrapped as above.
    static int lineCount(const QString &text, const QFont &font, int width);

    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refit();

    int m_maxLines;
    QString m_fullText;
};

} // namespace veltrano::ui
