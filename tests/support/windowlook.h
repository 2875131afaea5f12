#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QColor>
#include <QLabel>
#include <QPalette>
#include <QPushButton>
#include <QStringList>
#include <QStyle>
#include <QWidget>

#include <algorithm>
#include <cstdlib>

namespace tarn::test {

// A dark palette of the kind a desktop's dark theme gives: light text on dark grey.
inline QPalette darkPalette()
{
    QPalette dark(QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::WindowText, QColor(0xEE, 0xEE, 0xEE));
    dark.setColor(QPalette::Base, QColor(0x2A, 0x2A, 0x2A));
    dark.setColor(QPalette::AlternateBase, QColor(0x42, 0x42, 0x42));
    dark.setColor(QPalette::Text, QColor(0xEE, 0xEE, 0xEE));
    dark.setColor(QPalette::Button, QColor(0x35, 0x35, 0x35));
    dark.setColor(QPalette::ButtonText, QColor(0xEE, 0xEE, 0xEE));
    dark.setColor(QPalette::Link, QColor(0x8A, 0xB4, 0xF8));
    dark.setColor(QPalette::Highlight, QColor(0x2A, 0x82, 0xDA));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::Disabled, QPalette::WindowText, QColor(0x7F, 0x7F, 0x7F));
    dark.setColor(QPalette::Disabled, QPalette::Text, QColor(0x7F, 0x7F, 0x7F));
    dark.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(0x7F, 0x7F, 0x7F));
    return dark;
}

// The application's palette for the length of a test: light (the style's own) or dark.
class PaletteScope {
public:
    explicit PaletteScope(bool dark)
        : m_saved(QApplication::palette())
    {
        QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
    }
    ~PaletteScope() { QApplication::setPalette(m_saved); }
    PaletteScope(const PaletteScope &) = delete;
    PaletteScope &operator=(const PaletteScope &) = delete;

private:
    QPalette m_saved;
};

// How far apart two colours are in lightness, 0 to 255: text needs a good distance from the
// background it is drawn on to be read.
inline int lightnessDistance(const QColor &a, const QColor &b)
{
    return std::abs(a.lightness() - b.lightness());
}

// The caption as the user reads it: an access key's '&' is not drawn.
inline QString shownCaption(QString text)
{
    return text.remove(QLatin1Char('&'));
}

// "name: text" of every shown label and button of `root` whose text is wider than the room it
// was given. Labels that wrap or elide their text on purpose are left out.
inline QStringList clippedTexts(const QWidget &root)
{
    QStringList clipped;
    for (const QLabel *label : root.findChildren<QLabel *>()) {
        if (!label->isVisibleTo(&root) || label->wordWrap() || label->text().isEmpty()
            || label->inherits("tarn::common::ElidedLabel"))
            continue;
        const QString text = shownCaption(label->text());
        if (label->fontMetrics().horizontalAdvance(text) > label->contentsRect().width())
            clipped << label->objectName() + u": " + text;
    }
    for (const QAbstractButton *button : root.findChildren<QAbstractButton *>()) {
        if (!button->isVisibleTo(&root) || button->text().isEmpty())
            continue;
        const QString text = shownCaption(button->text());
        // A push button's size hint may have a least width of its own: its text needs no more
        // than its margins.
        const int needed = qobject_cast<const QPushButton *>(button)
            ? std::min(button->sizeHint().width(),
                       button->fontMetrics().horizontalAdvance(text)
                           + 2 * button->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button))
            : button->sizeHint().width();
        if (needed > button->width())
            clipped << button->objectName() + u": " + text;
    }
    return clipped;
}

} // namespace tarn::test
