#pragma once

class QPushButton;

namespace veltrano::ui {

// The prominent bordered style: the accent colour filled, white label.
void makeProminent(QPushButton *button);
// The link style: no frame, the label in the link colour.
void makeLink(QPushButton *button);

} // namespace veltrano::ui
