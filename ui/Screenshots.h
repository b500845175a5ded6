#pragma once

#include "ui/Colors.h"

#include <QList>
#include <QString>
#include <QStringList>

class QWidget;

namespace veltrano::ui {

// Where review screenshots go: $VELTRANO_SCREENSHOT_DIR, else build/screenshots beside the
// running test or tool (its executable's build tree).
QString screenshotDirectory();

// Renders `widget` at its current size into "<name>-<light|dark>@<1|2>x.png" files in `directory`
// (created when missing), once per appearance and device pixel ratio; answers the files written.
// The widget's palette is restored afterwards. A view that is always light renders light twice.
QStringList saveScreenshots(QWidget *widget, const QString &name,
                            const QString &directory = screenshotDirectory(),
                            const QList<Appearance> &appearances = {Appearance::light, Appearance::dark},
                            const QList<qreal> &ratios = {1.0, 2.0});

} // namespace veltrano::ui
