#include "indicatorlook.h"

#include <QApplication>
#include <QCheckBox>
#include <QFrame>
#include <QPainter>
#include <QProxyStyle>
#include <QRadioButton>
#include <QSlider>
#include <QStyleFactory>
#include <QStyleOption>

#include <algorithm>
#include <cmath>

namespace tarn::common {

namespace {

// Marks a box drawn as a reported state while disabled.
constexpr char ReportedStateProperty[] = "tarnReportedState";

// The relative luminance of WCAG: each sRGB channel is made linear, then weighted by how bright it
// looks, giving 0 for black and 1 for white.
double relativeLuminance(const QColor &colour)
{
    const auto channel = [](float component) {
        const double value = component;
        return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
    };
    const QColor rgb = colour.toRgb();
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

QColor mixed(const QColor &from, const QColor &to, double share)
{
    const auto blend = [share](float a, float b) {
        return static_cast<float>(double{a} + (double{b} - double{a}) * share);
    };
    return QColor::fromRgbF(blend(from.redF(), to.redF()), blend(from.greenF(), to.greenF()),
                            blend(from.blueF(), to.blueF()));
}

// The application's style, with an outline around check and radio indicators that stands out in
// any palette. The style's own drawing stays underneath: check mark, field colour, focus.
class OutlinedIndicatorStyle : public QProxyStyle {
public:
    // QProxyStyle takes ownership of its base style, so it gets a new instance of the same kind
    // rather than the application's own.
    explicit OutlinedIndicatorStyle(QObject *owner)
        : QProxyStyle(QStyleFactory::create(QApplication::style()->name()))
    {
        // QWidget::setStyle does not take ownership, so the owner given here deletes the style.
        setParent(owner);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
                       const QWidget *widget) const override
    {
        if (element == PE_IndicatorCheckBox && !option->state.testFlag(State_Enabled) && widget
            && widget->property(ReportedStateProperty).toBool()) {
            drawReportedState(option, painter);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        if (element != PE_IndicatorCheckBox && element != PE_IndicatorRadioButton)
            return;
        // The keyboard focus keeps the style's highlighted outline.
        if (option->state.testFlag(State_HasFocus) && option->state.testFlag(State_KeyboardFocusChange))
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        painter->setBrush(Qt::NoBrush);
        painter->setPen(QPen(indicatorOutline(option->palette, option->palette.currentColorGroup()), 1));
        const QRectF edge = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        if (element == PE_IndicatorRadioButton)
            painter->drawEllipse(edge.adjusted(0.5, 0.5, -0.5, -0.5));
        else
            painter->drawRect(edge);
        painter->restore();
    }

    // A slider's ticks are drawn again in the indicators' outline colour: the style draws them
    // a shade darker than the window, which on a dark window is all but black on black.
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex *option, QPainter *painter,
                            const QWidget *widget) const override
    {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        const auto *slider = qstyleoption_cast<const QStyleOptionSlider *>(option);
        if (control == CC_Slider && slider && slider->subControls.testFlag(SC_SliderTickmarks)
            && slider->tickPosition != QSlider::NoTicks)
            drawTicks(*slider, painter, widget);
    }

private:
    void drawTicks(const QStyleOptionSlider &slider, QPainter *painter, const QWidget *widget) const
    {
        const bool horizontal = slider.orientation == Qt::Horizontal;
        const int length = pixelMetric(PM_SliderLength, &slider, widget);
        const int available = pixelMetric(PM_SliderSpaceAvailable, &slider, widget);
        const int tick = std::max(2, pixelMetric(PM_SliderTickmarkOffset, &slider, widget) - 1);
        int interval = slider.tickInterval > 0 ? slider.tickInterval : slider.singleStep;
        if (sliderPositionFromValue(slider.minimum, slider.maximum, interval, available)
                - sliderPositionFromValue(slider.minimum, slider.maximum, 0, available)
            < 3)
            interval = slider.pageStep;
        interval = std::max(interval, 1);
        painter->save();
        painter->setPen(indicatorOutline(slider.palette, slider.palette.currentColorGroup()));
        const QRect &r = slider.rect;
        for (int value = slider.minimum; value <= slider.maximum; value += interval) {
            const int at = sliderPositionFromValue(slider.minimum, slider.maximum, value, available, slider.upsideDown)
                + length / 2;
            const bool above = slider.tickPosition & QSlider::TicksAbove;
            const bool below = slider.tickPosition & QSlider::TicksBelow;
            if (horizontal) {
                if (above)
                    painter->drawLine(r.left() + at, r.top(), r.left() + at, r.top() + tick);
                if (below)
                    painter->drawLine(r.left() + at, r.bottom() - tick, r.left() + at, r.bottom());
            } else {
                if (above)
                    painter->drawLine(r.left(), r.top() + at, r.left() + tick, r.top() + at);
                if (below)
                    painter->drawLine(r.right() - tick, r.top() + at, r.right(), r.top() + at);
            }
            if (value > slider.maximum - interval)
                break;
        }
        painter->restore();
    }

    // A state the module reports is drawn as a lamp, not as a box: round, without a field to
    // click, lit in the text colour when set and an empty ring when not, so that it reads as
    // clearly as a box and is never taken for one.
    static void drawReportedState(const QStyleOption *option, QPainter *painter)
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        const QPalette &palette = option->palette;
        const QColor text = palette.color(QPalette::Active, QPalette::WindowText);
        const qreal side = std::min(option->rect.width(), option->rect.height());
        const QRectF lamp = QRectF(0, 0, side, side)
                                .adjusted(1.5, 1.5, -1.5, -1.5)
                                .translated(QRectF(option->rect).center() - QPointF(side / 2, side / 2));
        const bool lit = option->state.testFlag(State_On) || option->state.testFlag(State_NoChange);
        painter->setPen(QPen(lit ? text : indicatorOutline(palette, QPalette::Active), 1.5));
        painter->setBrush(lit ? QBrush(text) : QBrush(Qt::NoBrush));
        painter->drawEllipse(lamp);
        painter->restore();
    }
};

// Keeps a plain frame's line in the outline colour of the palette it inherits: a palette change
// (a dark desktop palette arriving, say) would otherwise leave the line in the old palette's colour.
// The colour is taken from the parent's palette, since the frame's own text colour is the line.
class WholeFrameColour final : public QObject {
public:
    explicit WholeFrameColour(QFrame &frame)
        : QObject(&frame)
        , m_frame(frame)
    {
        frame.installEventFilter(this);
    }

    void apply()
    {
        const QWidget *parent = m_frame.parentWidget();
        const QPalette inherited = parent ? parent->palette() : QApplication::palette(&m_frame);
        const QColor outline = indicatorOutline(inherited, QPalette::Active);
        if (m_frame.palette().color(QPalette::WindowText) == outline)
            return;
        QPalette palette = m_frame.palette();
        palette.setColor(QPalette::WindowText, outline);
        m_frame.setPalette(palette);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == &m_frame && event->type() == QEvent::PaletteChange)
            apply();
        return QObject::eventFilter(watched, event);
    }

private:
    QFrame &m_frame;
};

} // namespace

double contrastRatio(const QColor &a, const QColor &b)
{
    const double la = relativeLuminance(a);
    const double lb = relativeLuminance(b);
    // The 0.05 keeps the quotient finite for black: white on black gives 1.05 / 0.05 = 21.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor indicatorOutline(const QPalette &palette, QPalette::ColorGroup group)
{
    constexpr double Wanted = 3.0;
    const QColor window = palette.color(group, QPalette::Window);
    const QColor text = palette.color(group, QPalette::WindowText);
    // For black text on white, 40 percent gives a ratio of about 2.85 and 45 percent about 3.35,
    // so the 45 percent grey is returned.
    for (int percent = 40; percent < 100; percent += 5) {
        const QColor outline = mixed(window, text, percent / 100.0);
        if (contrastRatio(outline, window) >= Wanted)
            return outline;
    }
    return text;
}

void outlineIndicators(QWidget &root)
{
    auto *style = new OutlinedIndicatorStyle(&root);
    for (QAbstractButton *button : root.findChildren<QAbstractButton *>())
        if (qobject_cast<QCheckBox *>(button) || qobject_cast<QRadioButton *>(button))
            button->setStyle(style);
    for (QSlider *slider : root.findChildren<QSlider *>())
        slider->setStyle(style);
}

void showAsReportedState(QCheckBox &box, const QPalette &palette)
{
    box.setProperty(ReportedStateProperty, true);
    QPalette shown = palette;
    const QColor window = palette.color(QPalette::Active, QPalette::Window);
    shown.setColor(QPalette::Disabled, QPalette::Base, window);
    shown.setColor(QPalette::Disabled, QPalette::Window, window);
    shown.setColor(QPalette::Disabled, QPalette::Text, palette.color(QPalette::Active, QPalette::Text));
    shown.setColor(QPalette::Disabled, QPalette::WindowText, palette.color(QPalette::Active, QPalette::WindowText));
    box.setPalette(shown);
}

void drawFrameWhole(QFrame &frame)
{
    frame.setFrameStyle(QFrame::Box | QFrame::Plain);
    frame.setLineWidth(1);
    (new WholeFrameColour(frame))->apply();
}

} // namespace tarn::common
