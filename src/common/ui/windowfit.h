#pragma once

#include <QColor>
#include <QPoint>
#include <QSize>

class QFontMetrics;
class QLineEdit;
class QMainWindow;
class QPalette;
class QString;
class QTreeView;
class QWidget;

namespace tarn::common {

// The window sizes the forms were drawn for are nominal: they suit one platform's fonts. A
// fixed window starts at its nominal size, grows to what its text needs in the fonts at hand,
// and never grows beyond the screen it opens on.

// The room a top-level window has on its screen, frame and title bar set aside.
QSize screenRoom(const QWidget &window);

// Fixes a dialog's size: the nominal size grown to what its layout needs, within the screen.
void fixDialogSize(QWidget &dialog, QSize nominal);

// Fixes a main window's size from the nominal client area below its menu bar (the status bar
// belongs to the client area). Where the screen is too small for it, as at a large scale factor,
// the central area scrolls instead, so that the menu bar and the status bar stay in reach.
void fixMainWindowSize(QMainWindow &window, QSize nominalClient);

// Places a top-level window in the middle of its screen's available area, frame included, by its
// client area, so that it opens in the same place every time it is shown.
void centreOnScreen(QWidget &window);

// Places a top-level window's client area at `offset` from `anchor`'s client area. Both are
// client areas, which the system places as asked, so that the window opens in the same place
// every time: a frame position is known only once the window has been shown, and a move() by it
// lands a title bar lower on every showing after the first.
void placeBeside(QWidget &window, const QWidget &anchor, QPoint offset);

// `count` of the font's widest hexadecimal digit: a sample as wide as any hexadecimal text of
// that length.
QString widestHexDigits(const QFontMetrics &metrics, int count);

// The width of a line edit that shows `sample` whole, in its font and style.
int lineEditWidthFor(const QLineEdit &edit, const QString &sample);

// The width a list view needs to show its columns at their widths beside a vertical scroll bar.
int listWidthForColumns(const QTreeView &list);

// A red that reads well on the palette's window background, light or dark.
QColor warningColour(const QPalette &palette);

// True when the palette draws dark text on a light window background.
bool isLightPalette(const QPalette &palette);

} // namespace tarn::common
