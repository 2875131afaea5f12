/*
 * Renders drawings written in logical pixels into pixmaps of a higher device resolution. drawnIcon
 * calls drawnPixmap once per ratio and gathers the results in one icon, so the drawing function
 * runs several times and must give the same picture each time.
 */
#include "drawnpicture.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tarn::common {

QPixmap drawnPixmap(QSize logical, qreal ratio, const Drawing &draw)
{
    ratio = std::max<qreal>(ratio, 1);
    // Rounded up so that no edge is lost: 17 logical pixels at ratio 1.25 are 21.25, hence 22
    // device pixels.
    QPixmap pixmap(QSize(static_cast<int>(std::ceil(logical.width() * ratio)),
                         static_cast<int>(std::ceil(logical.height() * ratio))));
    // Set before the painter opens on the pixmap, so that it scales logical coordinates to device
    // pixels.
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    draw(painter);
    return pixmap;
}

QIcon drawnIcon(QSize logical, const Drawing &draw)
{
    QIcon icon;
    for (const qreal ratio : {1.0, 1.25, 1.5, 2.0, 3.0})
        icon.addPixmap(drawnPixmap(logical, ratio, draw));
    return icon;
}

void drawWarningSign(QPainter &painter, QSize logical)
{
    // The half-pixel inset keeps the outline's straight edges from being cut off at the border.
    const QRectF box(0.5, 0.5, logical.width() - 1.0, logical.height() - 1.0);
    QPainterPath triangle;
    triangle.moveTo(box.center().x(), box.top());
    triangle.lineTo(box.bottomRight());
    triangle.lineTo(box.bottomLeft());
    triangle.closeSubpath();
    painter.setPen(QPen(QColor(0x8A, 0x5A, 0x00), 1, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(QColor(0xF5, 0xC2, 0x11));
    painter.drawPath(triangle);
    const qreal x = box.center().x();
    const qreal stroke = logical.width() / 8.0;
    painter.setPen(QPen(Qt::black, stroke, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(x, box.top() + box.height() * 0.35), QPointF(x, box.top() + box.height() * 0.68));
    painter.drawPoint(QPointF(x, box.top() + box.height() * 0.84));
}

} // namespace tarn::common
