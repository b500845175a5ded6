#pragma once

#include "ui/Colors.h"

class QPushButton;

namespace veltrano::ui {

// One look for every push button of the views: rounded, padded, the control's text size (13 px
// unless the view set a font), the keyboard focus drawn as the focus ring only, Return on the
// focused button activating it, and a disabled button that looks disabled in both appearances. Each
// call replaces the button's previous look; a view may append rules of its own to the button's style
// sheet after the call.

// The prominent bordered style: the accent colour filled, white label.
void makeProminent(QPushButton *button);
// The plain bordered style: a light control face with a thin border, the label in `label`; checked
// (a segment that is the current choice), the face takes the accent's tint and an accent edge.
void makeBordered(QPushButton *button, SystemColor label = SystemColor::label);
// The link style: no frame, the label in the link colour.
void makeLink(QPushButton *button);

// The corner radius of the bordered and prominent faces.
constexpr int kButtonRadius = 6;

} // namespace veltrano::ui
