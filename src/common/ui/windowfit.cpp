#include "windowfit.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenuBar>
#include <QPalette>
#include <QScreen>
#include <QScrollArea>
#include <QStatusBar>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTreeView>

#include <algorithm>

namespace tarn::common {

namespace {

QScreen *screenOf(const QWidget &window)
{
    QScreen *screen = window.screen();
    return screen ? screen : QGuiApplication::primaryScreen();
}

// What the window manager adds around the client area. Its real size is known only once the
// window is shown; the style's title bar and frame are a close estimate.
QSize frameReserve(const QWidget &window)
{
    const QStyle *style = window.style();
    const int border = style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, &window) + 2;
    const int title = style->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &window);
    return {2 * border, title + 2 * border};
}

// Keeps a fixed main window as large as its scrolled content needs: a page whose texts grow once
// the module's values arrive (a version, a voltage, a name) would otherwise scroll by a pixel or
// two. The window grows, within the screen, and never shrinks below what it was given.
class MainWindowFit final : public QObject {
public:
    MainWindowFit(QMainWindow &window, QScrollArea &area)
        : QObject(&window)
        , m_window(window)
        , m_area(area)
        , m_content(area.widget())
    {
        area.widget()->installEventFilter(this);
    }

    void fit(QSize wanted)
    {
        // Where the height must scroll, the vertical scroll bar takes its width beside the
        // content, and no horizontal scroll bar is needed for want of it.
        const QSize room = screenRoom(m_window);
        if (wanted.height() > room.height())
            wanted.rwidth() += m_window.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &m_area);
        const QSize size = wanted.boundedTo(room);
        if (size != m_window.size() || m_window.minimumSize() != m_window.maximumSize())
            m_window.setFixedSize(size);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Only compared: while the window is destroyed the filter still sees its children go,
        // and the area is no scroll area any more by then.
        if (event->type() == QEvent::LayoutRequest && watched == m_content)
            fitContent();
        return QObject::eventFilter(watched, event);
    }

private:
    void fitContent()
    {
        // What the window adds around the area: menu bar, status bar, and the area's own frame.
        // Read from the bars themselves: the area's own size is not yet laid out before the window
        // is first shown, and would count the whole window as bars.
        const QSize chrome = QSize(0, barsHeight()) + QSize(2, 2) * m_area.frameWidth();
        const QSize needed = m_area.widget()->minimumSizeHint() + chrome;
        if (needed.width() > m_window.width() || needed.height() > m_window.height())
            fit(needed.expandedTo(m_window.size()));
    }

    int barsHeight() const
    {
        int height = 0;
        if (const QWidget *menu = m_window.menuWidget(); menu && !menu->isHidden())
            height += menu->sizeHint().height();
        const auto *status = m_window.findChild<QStatusBar *>(QString(), Qt::FindDirectChildrenOnly);
        if (status && !status->isHidden())
            height += status->sizeHint().height();
        return height;
    }

    QMainWindow &m_window;
    QScrollArea &m_area;
    const QObject *m_content;
};

} // namespace

QSize screenRoom(const QWidget &window)
{
    const QScreen *screen = screenOf(window);
    if (!screen)
        return {QWIDGETSIZE_MAX, QWIDGETSIZE_MAX};
    return screen->availableGeometry().size() - frameReserve(window);
}

void fixDialogSize(QWidget &dialog, QSize nominal)
{
    dialog.setFixedSize(nominal.expandedTo(dialog.minimumSizeHint()).boundedTo(screenRoom(dialog)));
}

void fixMainWindowSize(QMainWindow &window, QSize nominalClient)
{
    const int menuHeight = window.menuWidget() ? window.menuWidget()->sizeHint().height() : 0;
    const QSize wanted =
        QSize(nominalClient.width(), nominalClient.height() + menuHeight).expandedTo(window.minimumSizeHint());

    auto *scroll = new QScrollArea(&window);
    scroll->setObjectName(QStringLiteral("centralScrollArea"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setWidget(window.takeCentralWidget());
    window.setCentralWidget(scroll);
    (new MainWindowFit(window, *scroll))->fit(wanted);
}

void centreOnScreen(QWidget &window)
{
    const QScreen *screen = screenOf(window);
    if (!screen)
        return;
    const QRect available = screen->availableGeometry();
    const QSize reserve = frameReserve(window);
    const QSize outer = window.size() + reserve;
    QPoint frameTopLeft = available.center() - QPoint(outer.width() / 2, outer.height() / 2);
    frameTopLeft.setX(std::max(frameTopLeft.x(), available.left()));
    frameTopLeft.setY(std::max(frameTopLeft.y(), available.top()));
    // Placed by its client area, which the system puts where asked on every showing: a move() goes
    // by the frame, whose real size is known only once the window has been shown, and would land a
    // window shown again lower by part of its title bar. The estimated title bar and border are
    // set aside so that the title bar is never off the top.
    const int border = reserve.width() / 2;
    window.setGeometry(QRect(frameTopLeft + QPoint(border, reserve.height() - border), window.size()));
}

void placeBeside(QWidget &window, const QWidget &anchor, QPoint offset)
{
    window.setGeometry(QRect(anchor.geometry().topLeft() + offset, window.size()));
}

QString widestHexDigits(const QFontMetrics &metrics, int count)
{
    QChar widest = u'0';
    for (const QChar digit : QStringLiteral("0123456789ABCDEF"))
        if (metrics.horizontalAdvance(digit) > metrics.horizontalAdvance(widest))
            widest = digit;
    return QString(count, widest);
}

int lineEditWidthFor(const QLineEdit &edit, const QString &sample)
{
    // Inside its frame a QLineEdit keeps 2 pixels either side of the text, and 1 for the cursor.
    constexpr int InnerMargins = 2 * 2 + 1;
    const QMargins margins = edit.textMargins();
    QStyleOptionFrame option;
    option.initFrom(&edit);
    option.lineWidth = edit.style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, &edit);
    const QSize content(edit.fontMetrics().horizontalAdvance(sample) + InnerMargins + margins.left() + margins.right(),
                        edit.fontMetrics().height());
    return edit.style()->sizeFromContents(QStyle::CT_LineEdit, &option, content, &edit).width();
}

int listWidthForColumns(const QTreeView &list)
{
    const QHeaderView *header = list.header();
    int columns = 0;
    for (int section = 0; section < header->count(); ++section)
        columns += header->sectionSize(section);
    return columns + 2 * list.frameWidth() + list.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &list);
}

bool isLightPalette(const QPalette &palette)
{
    return palette.color(QPalette::Window).lightness() > palette.color(QPalette::WindowText).lightness();
}

QColor warningColour(const QPalette &palette)
{
    // Pure red is what the warning always was; on a dark background a lighter red keeps it
    // legible, on a light one a slightly deeper red reads better than the pure one.
    return isLightPalette(palette) ? QColor(0xC0, 0x00, 0x00) : QColor(0xFF, 0x70, 0x70);
}

} // namespace tarn::common
