#pragma once

#include <QIcon>
#include <QPixmap>
#include <QSize>

#include <functional>

class QPainter;

namespace tarn::common {

// Draws a picture in logical pixels, from (0, 0) to its size.
using Drawing = std::function<void(QPainter &)>;

// The picture drawn at `ratio` device pixels per logical pixel: as sharp on a screen scaled to
// 200 % as at 100 %, where a pixmap of the logical size would be scaled up and blurred.
QPixmap drawnPixmap(QSize logical, qreal ratio, const Drawing &draw);

// An icon holding the picture drawn at the usual ratios (100 % to 300 %); the icon picks the one
// for the screen it is shown on.
QIcon drawnIcon(QSize logical, const Drawing &draw);

// The warning sign of a refused entry: a triangle with an exclamation mark.
void drawWarningSign(QPainter &painter, QSize logical);

} // namespace tarn::common
