#pragma once

#include <QPalette>

class QCheckBox;
class QFrame;
class QColor;
class QWidget;

namespace tarn::common {

// How far apart two colours stand for the eye: 1 (the same) to 21 (black on white). Controls
// need 3 against their background to be found, text 4.5 to be read.
double contrastRatio(const QColor &a, const QColor &b);

// The outline of a check box or radio button in `group`: the window colour moved towards the
// text colour just far enough to stand out from the window at 3:1, or the text colour itself
// where nothing less does.
QColor indicatorOutline(const QPalette &palette, QPalette::ColorGroup group);

// Draws every check box and radio button below `root` with that outline, and every slider's
// ticks in that colour. A dark theme's field
// colour is often within a shade of its window colour, and the style's own outline darker
// still, so that an unchecked box all but vanishes.
void outlineIndicators(QWidget &root);

// The look of a box that, while disabled, shows a state the module reports and the operator
// cannot set: drawn (by outlineIndicators' style) as a lamp, lit or not, in the text colour,
// never as a box to tick; enabled, it is a box like any other. Set it again when `palette`
// changes.
void showAsReportedState(QCheckBox &box, const QPalette &palette);

// Draws the frame of a memo or list as a plain line in the indicators' outline colour, filled
// rather than stroked: the style's hairline falls between device pixels at 150 % and its left
// and top edges vanish.
void drawFrameWhole(QFrame &frame);

} // namespace tarn::common
