#pragma once

#include "platform/Bundle.h"

#include <QImage>

#include <optional>

namespace veltrano::ui {

// The brand artwork, the bundle resource "VeltranoBrand.png". Optional everywhere: a bundle
// without it (or with an unreadable one) has no brand image, and nothing is reported.
class BrandIcon {
public:
    BrandIcon() = delete;

    // The main bundle's artwork, read once and kept for the process's life. Safe from any thread
    // (a caller waits for a read that another thread has begun).
    static const std::optional<QImage> &artwork();
    // A fresh 18 × 18 point copy of the main bundle's artwork for the status bar, at the
    // application's pixel ratio. Keeps nothing of the full-size artwork: a start that shows only
    // the status bar item holds none. Main thread.
    static std::optional<QImage> menuBarImage();
    // Begins making menuBarImage() at `devicePixelRatio` on another thread; the next
    // menuBarImage() at that ratio takes it, waiting for it when need be. Main thread.
    static void prepareMenuBarImage(qreal devicePixelRatio);

    // The artwork of `bundle`, read now.
    static std::optional<QImage> load(const Bundle &bundle);
    // A fresh 18 × 18 point copy of `artwork` at `devicePixelRatio`; `artwork` stays as it is.
    static std::optional<QImage> menuBarImage(const std::optional<QImage> &artwork, qreal devicePixelRatio);
};

} // namespace veltrano::ui
