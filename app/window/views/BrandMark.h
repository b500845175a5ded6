#pragma once

#include <QImage>
#include <QWidget>

#include <optional>

namespace veltrano {

// The brand artwork stretched to a square. Decoration only: it carries no name, takes no clicks and
// no focus.
class BrandMark : public QWidget {
    Q_OBJECT
public:
    BrandMark(QImage artwork, int size, QWidget *parent = nullptr);

    // The mark, or nullptr when the artwork could not be loaded, so that nothing takes its space.
    static BrandMark *create(const std::optional<QImage> &artwork, int size);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QImage m_artwork;
};

} // namespace veltrano
