/*
 * Pairs a left press with the release that follows it, through m_pressed, to emit clicked().
 */
#include "clickablelabel.h"

#include <QMouseEvent>

namespace tarn::common {

ClickableLabel::ClickableLabel(QWidget *parent)
    : QLabel(parent)
{
}

void ClickableLabel::mousePressEvent(QMouseEvent *event)
{
    m_pressed = event->button() == Qt::LeftButton;
    QLabel::mousePressEvent(event);
}

void ClickableLabel::mouseReleaseEvent(QMouseEvent *event)
{
    const bool click = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    QLabel::mouseReleaseEvent(event);
    // Emitted last, so that nothing here touches the label after a slot has run.
    if (click)
        Q_EMIT clicked();
}

} // namespace tarn::common
