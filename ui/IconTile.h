#pragma once

#include <QColor>
#include <QWidget>

namespace veltrano::ui {

// The square tile with a tinted background that carries an agent's, a device's, a project's or an
// update's symbol. Decoration only: the row beside it carries the text.
class IconTile : public QWidget {
    Q_OBJECT
public:
    static constexpr qreal kCornerRadius = 8;
    static constexpr qreal kSymbolScale = 0.44;
    static constexpr qreal kBackgroundOpacity = 0.11;

    IconTile(const QString &symbol, const QColor &color, qreal size, QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    QColor color() const { return m_color; }
    qreal tileSize() const { return m_size; }
    // The symbol's edge: 0.44 of the tile's.
    qreal symbolSize() const { return m_size * kSymbolScale; }

    void setSymbol(const QString &symbol);
    void setColor(const QColor &color);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_symbol;
    QColor m_color;
    qreal m_size;
};

} // namespace veltrano::ui
