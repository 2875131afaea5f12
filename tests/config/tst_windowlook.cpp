// The controller's windows as a user sees them, in a light and a dark palette: every text whole,
// the main window fixed, centred and within the screen, menus reachable by their access keys, the
// MAC boxes and the box view's inputs legible, and the I/O table's columns in order.
#include "config/ui/configpage.h"
#include "config/ui/i2cpage.h"
#include "config/ui/tipform.h"
#include "config/ui/uartpage.h"

#include "common/ui/indicatorlook.h"
#include "common/ui/windowfit.h"
#include "config/mainport.h"
#include "config/modulesession.h"
#include "protocol/bytes.h"
#include "sim/simmodule.h"
#include "sim/simulator.h"
#include "support/controls.h"
#include "support/hex.h"
#include "support/loopback.h"
#include "support/scriptedprogram.h"
#include "support/windowlook.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QSignalSpy>
#include <QSlider>
#include <QStatusBar>
#include <QStyleOptionButton>
#include <QStyleOptionSlider>
#include <QTabWidget>
#include <QTest>
#include <QTextBlock>
#include <QTextLayout>

#include <memory>

using namespace tarn;
using namespace tarn::test;
using namespace Qt::StringLiterals;

namespace {

// A "Main port" page on its own, shown, with no connection: what it shows comes from the main
// port's decoder.
struct MainPortPage {
    // The page, and the context it is built from, take the session, the main port and the
    // program's boxes and dialogs. Members are built from the top down and destroyed from the
    // bottom up, so this order has all of them ready before the page and keeps them until after it
    // is gone.
    config::ModuleSession session;
    config::MainPort mainPort{session};
    ScriptedProgram program;
    config::ConfigPage page{config::PageContext{session, mainPort, program.boxes, program.dialogs}};

    // The page takes the size it asks for itself, so the texts are measured at its natural size
    // and not at one the window system picked.
    MainPortPage()
    {
        page.show();
        page.resize(page.sizeHint());
    }
    // The items go straight to the decoder as if a reply had brought them, so a test sets the
    // page's state without a socket.
    void decode(const char *items) { mainPort.VariableDecoder(bytesFromHex(items)); }
    template <typename T = QWidget>
    T *find(const QString &name) const
    {
        return findControl<T>(page, name);
    }
    // The label of `parent` with this text in the row of `rowMate`, the n-th from the left: each
    // one's middle lies within the other's height.
    static QLabel *labelAt(const QWidget *parent, const QWidget *rowMate, const QString &text, int n = 0)
    {
        // QRect::bottom() is the last row inside the rectangle, so both ends count as within.
        const auto within = [](const QRect &place, int y) { return y >= place.top() && y <= place.bottom(); };
        QList<QLabel *> labels;
        for (QLabel *label : parent->findChildren<QLabel *>())
            if (label->text() == text && within(label->geometry(), rowMate->geometry().center().y())
                && within(rowMate->geometry(), label->geometry().center().y()))
                labels << label;
        // findChildren() follows the object tree and not the layout, so only this sort makes n
        // count from the left. The positions compare rightly only while the labels and rowMate
        // share one parent widget, because geometry() is relative to the parent.
        std::sort(labels.begin(), labels.end(), [](const QLabel *a, const QLabel *b) { return a->x() < b->x(); });
        // value() gives null when the row has fewer than n + 1 such labels.
        return labels.value(n);
    }
};

// The box's indicator as the style draws it over the window colour behind it, in device pixels.
QImage renderedIndicator(QCheckBox &box)
{
    QStyleOptionButton option;
    option.initFrom(&box);
    const QRect indicator = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
    const QColor window = box.parentWidget()->palette().color(QPalette::Window);
    QPixmap drawn(box.size() * box.devicePixelRatio());
    drawn.setDevicePixelRatio(box.devicePixelRatio());
    drawn.fill(window);
    box.render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
    const qreal ratio = drawn.devicePixelRatio();
    const QRect pixels(static_cast<int>(indicator.left() * ratio), static_cast<int>(indicator.top() * ratio),
                       static_cast<int>(indicator.width() * ratio), static_cast<int>(indicator.height() * ratio));
    return drawn.toImage().copy(pixels);
}

// The strongest contrast, 1 to 21, between any pixel the style draws for the box's indicator
// and the window colour behind it: an indicator the eye finds has at least 3.
double indicatorContrast(QCheckBox &box)
{
    const QColor window = box.parentWidget()->palette().color(QPalette::Window);
    const QImage image = renderedIndicator(box);
    double strongest = 1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            strongest = std::max(strongest, common::contrastRatio(image.pixelColor(x, y), window));
    return strongest;
}

// The share, 0 to 1, of the indicator's pixels that two boxes draw in clearly different colours.
double drawnApart(QCheckBox &a, QCheckBox &b)
{
    const QImage first = renderedIndicator(a);
    const QImage second = renderedIndicator(b);
    if (first.size() != second.size())
        return 1;
    int apart = 0;
    for (int y = 0; y < first.height(); ++y)
        for (int x = 0; x < first.width(); ++x)
            apart += common::contrastRatio(first.pixelColor(x, y), second.pixelColor(x, y)) >= 1.5 ? 1 : 0;
    return double(apart) / (first.width() * first.height());
}

// One page of the main port alone, shown, with no connection.
template <typename Page>
struct PageAlone {
    // As in MainPortPage, the order of the members keeps the session, the port and the program
    // alive for as long as the page.
    config::ModuleSession session;
    config::MainPort mainPort{session};
    ScriptedProgram program;
    Page page{config::PageContext{session, mainPort, program.boxes, program.dialogs}};

    PageAlone() { page.show(); }
};

const char *const ReducedBoard = "00 00 01 00 01";
const char *const FullBoard = "00 00 01 00 03";
// With this type the page shows the box view, the group TarnBOX_GB, in place of the board's lines.
const char *const Box = "00 00 08 00 00";

} // namespace

class TestWindowLook : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void mainWindowIsFixedCentredAndWithinTheScreen_data();
    void mainWindowIsFixedCentredAndWithinTheScreen();
    void pagesNeedNoScrollBar_data();
    void pagesNeedNoScrollBar();
    void startPictureFollowsThePalette_data();
    void startPictureFollowsThePalette();
    void menusOpenByTheirAccessKeys();
    void macBoxesAreLegibleAndWhole_data();
    void macBoxesAreLegibleAndWhole();
    void pageTextsAreWhole_data();
    void pageTextsAreWhole();
    void boxViewColumnsAreSetApart();
    void inputStatesAreLegibleAndShownOnly_data();
    void inputStatesAreLegibleAndShownOnly();
    void checkBoxesStandOut_data();
    void checkBoxesStandOut();
    void i2cAddressShowsWhole();
    void thresholdKeepsItsUnit();
    void thresholdTicksStandOut_data();
    void thresholdTicksStandOut();
    void reducedBoardHidesWhatItLacks();
    void progressBarsOfBothProgramsAlike();
    void i2cReplyOfEightBytesOnOneLine();
    void uartTableHeadsOverTheirColumns();

private:
    // Kept out of the slots section, since Qt Test would otherwise run it as a test of its own.
    static void addPalettes();
};

void TestWindowLook::addPalettes()
{
    // QFETCH(bool, dark) finds the column by this name and type, so the two must change together.
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void TestWindowLook::mainWindowIsFixedCentredAndWithinTheScreen_data()
{
    addPalettes();
}

void TestWindowLook::mainWindowIsFixedCentredAndWithinTheScreen()
{
    QFETCH(bool, dark);
    // Declared before the form, so the form is built under this palette and is gone before the
    // palette is put back. The other palette tests keep the same order.
    const PaletteScope palette(dark);
    ScriptedProgram program;
    // The callback does nothing, so whatever the form would pass to it has no effect outside the
    // test.
    config::TIPForm form(program.boxes, program.dialogs, [](const QString &, const QStringList &) {});

    const Qt::WindowFlags flags = form.windowFlags();
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    // With equal minimum and maximum sizes the user cannot resize the window.
    QCOMPARE(form.minimumSize(), form.maximumSize());

    // The nominal width, and the nominal height where the screen has room for it.
    const QSize room = common::screenRoom(form);
    // On a screen with room for 640 pixels this asks for at least 640 and the next check for at
    // most 640, so the window must fill it; with room for 1920 it must have at least 759.
    QVERIFY(form.width() >= std::min(759, room.width()));
    QVERIFY(form.width() <= room.width());
    QVERIFY(form.height() <= room.height());
    QVERIFY(form.height() >= std::min(546, room.height()));

    form.show();
    // The window manager has its say about the place only once the window is on the screen, so the
    // geometry is read after this wait.
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QRect available = form.screen()->availableGeometry();
    // Centred: as much room on either side, give or take the frame the window manager adds
    // around it, the title bar it adds on top, and a pixel of an odd difference.
    const QRect window = form.geometry();
    // frameGeometry() includes the window manager's decoration, geometry() does not; their
    // difference is the slack the two checks below allow.
    const QRect frame = form.frameGeometry();
    const int titleBar = form.style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, &form);
    // Worked through: with 1920 pixels available and a window 759 wide at 580, its last column is
    // 1338. The room is 580 on the left and 1919 - 1338 = 581 on the right, a difference of 1,
    // which passes even without a frame.
    const int sideRoom = std::abs((window.left() - available.left()) - (available.right() - window.right()));
    QVERIFY2(sideRoom <= frame.width() - window.width() + 1,
             qPrintable(u"%1 px more room on one side than the other"_s.arg(sideRoom)));
    const int heightRoom = std::abs((window.top() - available.top()) - (available.bottom() - window.bottom()));
    // Where the window system reports no frame, the first two terms cancel out, and the style's
    // own title bar height is the slack that remains.
    QVERIFY2(heightRoom <= frame.height() - window.height() + titleBar + 1,
             qPrintable(u"%1 px more room above than below, or below than above"_s.arg(heightRoom)));
    // The status bar stays inside the window, however small the screen.
    const QStatusBar *status = form.statusBar();
    // isVisible() is true only when the parents are shown too, so this check has to follow show().
    QVERIFY(status->isVisible());
    // The bar's geometry is relative to the form, whose last row is height() - 1, hence the strict
    // comparison.
    QVERIFY(status->geometry().bottom() < form.height());
    QVERIFY2(clippedTexts(form).isEmpty(), qPrintable(clippedTexts(form).join(u", ")));
}

void TestWindowLook::pagesNeedNoScrollBar_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<int>("port");
    QTest::addColumn<quint32>("deviceType");
    for (const bool dark : {false, true}) {
        const char *palette = dark ? "dark" : "light";
        QTest::addRow("%s board", palette) << dark << int(config::Port::Main) << quint32(0x00010003);
        QTest::addRow("%s reduced board", palette) << dark << int(config::Port::Main) << quint32(0x00010001);
        QTest::addRow("%s box", palette) << dark << int(config::Port::Main) << quint32(0x00080000);
        QTest::addRow("%s uart", palette) << dark << int(config::Port::Uart) << quint32(0x00010003);
        QTest::addRow("%s web files", palette) << dark << int(config::Port::WebLoad) << quint32(0x00010003);
    }
}

// Where the screen has room for the window, no page scrolls it, once the module's values are in:
// a scroll bar of a pixel or two would take a row of the page for nothing.
void TestWindowLook::pagesNeedNoScrollBar()
{
    QFETCH(bool, dark);
    QFETCH(int, port);
    QFETCH(quint32, deviceType);
    const PaletteScope palette(dark);
    // A module of its own on a loopback address of this process.
    static int host = 0;
    const QString address = loopbackText(++host);
    sim::SimOptions options;
    options.listenForBroadcast = false;
    sim::ModuleConfig module = sim::defaultModuleConfig(0);
    module.address = loopbackBytes(host);
    module.deviceType = deviceType;
    module.name = "Bench of sixteen";
    options.modules.push_back(module);
    sim::Simulator simulator(options);
    QString error;
    QVERIFY2(simulator.start(&error), qPrintable(error));

    ScriptedProgram program;
    config::TIPForm form(program.boxes, program.dialogs, [](const QString &, const QStringList &) {});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QSize room = common::screenRoom(form);
    findControl<QComboBox>(form, u"CBPort"_s)->setCurrentIndex(int(port));
    findControl<QLineEdit>(form, u"EIPAdress"_s)->setText(address);
    form.MenuOpenClick();
    QTRY_COMPARE_WITH_TIMEOUT(form.statusText(), u"Connected"_s, 5000);
    if (config::Port(port) == config::Port::Main) {
        QTRY_VERIFY_WITH_TIMEOUT(!findControl<QLabel>(form, u"LVersion"_s)->text().isEmpty(), 5000);
        form.mainPort().readAd();
        form.mainPort().readIo();
        QTRY_VERIFY_WITH_TIMEOUT(form.mainPort().kind() != protocol::DeviceKind::Unknown, 5000);
    }
    QCoreApplication::processEvents();

    const auto *area = findControl<QScrollArea>(form, u"centralScrollArea"_s);
    // Up to 150 % a screen of 1280x1024 has room for every page; on a smaller screen, or larger
    // than 150 %, the window may scroll where it has grown to the screen.
    const QScreen *screen = form.screen();
    const QSize pixels = screen->availableGeometry().size() * screen->devicePixelRatio();
    // A pixel less for the rounding of a scaled screen's logical size.
    const bool operatorsScreen = pixels.width() >= 1279 && pixels.height() >= 1023 && screen->devicePixelRatio() <= 1.5;
    if (!operatorsScreen && (form.height() >= room.height() || form.width() >= room.width()))
        QSKIP("The screen is too small for the window: it may scroll");
    QVERIFY2(!area->horizontalScrollBar()->isVisible(),
             qPrintable(u"scrolls %1 px across"_s.arg(area->horizontalScrollBar()->maximum())));
    QVERIFY2(!area->verticalScrollBar()->isVisible(),
             qPrintable(u"scrolls %1 px down"_s.arg(area->verticalScrollBar()->maximum())));
}

void TestWindowLook::startPictureFollowsThePalette_data()
{
    addPalettes();
}

// The module's panel in the start picture is of the window's lightness, not a bright patch on a
// dark window.
void TestWindowLook::startPictureFollowsThePalette()
{
    QFETCH(bool, dark);
    const PaletteScope palette(dark);
    ScriptedProgram program;
    config::TIPForm form(program.boxes, program.dialogs, [](const QString &, const QStringList &) {});
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    const QImage picture = findControl<QLabel>(form, u"Image1"_s)->pixmap().toImage();
    QVERIFY(!picture.isNull());
    const QColor panel = picture.pixelColor(picture.width() / 2, picture.height() / 5);
    const QColor window = form.palette().color(QPalette::Window);
    QVERIFY2(lightnessDistance(panel, window) < 64,
             qPrintable(u"panel %1 on window %2"_s.arg(panel.name(), window.name())));
}

void TestWindowLook::menusOpenByTheirAccessKeys()
{
    ScriptedProgram program;
    config::TIPForm form(program.boxes, program.dialogs, [](const QString &, const QStringList &) {});
    form.show();
    QApplication::setActiveWindow(&form);
    // Alt and a letter reach a menu only in the active window, so the key presses below depend on
    // this wait.
    QVERIFY(QTest::qWaitForWindowActive(&form));

    // Object names with the captions expected once the access key mark is taken out. An entry that
    // is not listed here compares with an empty text and fails, so a new menu entry has to be
    // added.
    const QMap<QString, QString> captions{{u"MenuClient"_s, u"Connection"_s},
                                          {u"Scannetwork1"_s, u"Scan network..."_s},
                                          {u"IPAddresseasyconfig1"_s, u"IP Address easy config..."_s},
                                          {u"MenuOpen"_s, u"Open"_s},
                                          {u"MenuClose"_s, u"Close"_s},
                                          {u"ResetARP1"_s, u"Reset ARP"_s},
                                          {u"MenuAbout"_s, u"About"_s}};
    auto *menu = findControl<QMenu>(form, u"MenuClient"_s);
    // Keys must differ within one list only: the bar and the open menu take their letters at
    // different times, so each gets a fresh set.
    for (const QList<QAction *> &actions : {form.menuBar()->actions(), menu->actions()}) {
        QSet<QChar> keys;
        for (const QAction *action : actions) {
            if (action->isSeparator())
                continue;
            // An action that opens a menu is known here by the name of its menu, any other by its
            // own name.
            const QString name = action->menu() ? action->menu()->objectName() : action->objectName();
            QCOMPARE(shownCaption(action->text()), captions.value(name));
            const qsizetype amp = action->text().indexOf(u'&');
            QVERIFY2(amp >= 0, qPrintable(name));
            // Access keys ignore case, so "c" and "C" would clash and are compared as one.
            const QChar key = action->text().at(amp + 1).toUpper();
            QVERIFY2(!keys.contains(key), qPrintable(name + u" shares its access key"_s));
            keys.insert(key);
        }
    }

    QTest::keyClick(&form, Qt::Key_C, Qt::AltModifier);
    QTRY_VERIFY(menu->isVisible());
    // The spy has to exist before the key is pressed, or the signal would be missed. In an open
    // menu the letter alone is enough, without Alt.
    QSignalSpy scan(findControl<QAction>(form, u"Scannetwork1"_s), &QAction::triggered);
    QTest::keyClick(menu, Qt::Key_S);
    QTRY_COMPARE(scan.count(), 1);
}

void TestWindowLook::macBoxesAreLegibleAndWhole_data()
{
    addPalettes();
}

void TestWindowLook::macBoxesAreLegibleAndWhole()
{
    QFETCH(bool, dark);
    const PaletteScope palette(dark);
    MainPortPage f;
    QVERIFY(QTest::qWaitForWindowExposed(&f.page));
    // Six bytes follow the leading 11, as many as there are boxes.
    f.decode("11 DD 0A 1B FF 00 88");

    for (int i = 0; i < 6; ++i) {
        auto *edit = f.find<QLineEdit>(u"MAC%1_Edit"_s.arg(i));
        // A style sheet would take precedence over the palette, and the colours read below would
        // then not be the ones drawn.
        QVERIFY(edit->styleSheet().isEmpty());
        const QColor background = edit->palette().color(QPalette::Base);
        QCOMPARE(background, f.page.palette().color(QPalette::Window));
        QVERIFY2(lightnessDistance(background, edit->palette().color(QPalette::Text)) >= 128,
                 qPrintable(edit->objectName()));
        // Whole: with the cursor at the end the text does not scroll, so it spans its full width
        // from the cursor at its start.
        const auto cursorX = [edit] { return edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x(); };
        edit->setCursorPosition(0);
        const int start = cursorX();
        edit->end(false);
        const int end = cursorX();
        // If the box had room for 15 pixels of a 20 pixel text, it would scroll to keep the cursor
        // in view, and the cursor would travel about 15 pixels instead of 20.
        QVERIFY2(end - start >= edit->fontMetrics().horizontalAdvance(edit->text()),
                 qPrintable(edit->objectName() + u" clips "_s + edit->text()));
    }
}

void TestWindowLook::pageTextsAreWhole_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QByteArray>("deviceType");
    // Board and box show different views of the same page, so each is checked in both palettes.
    // The full board is used because a reduced one hides some of its texts.
    QTest::newRow("light board") << false << QByteArray(FullBoard);
    QTest::newRow("dark board") << true << QByteArray(FullBoard);
    QTest::newRow("light box") << false << QByteArray(Box);
    QTest::newRow("dark box") << true << QByteArray(Box);
}

void TestWindowLook::pageTextsAreWhole()
{
    QFETCH(bool, dark);
    QFETCH(QByteArray, deviceType);
    const PaletteScope palette(dark);
    MainPortPage f;
    f.decode(deviceType.constData());
    QVERIFY(QTest::qWaitForWindowExposed(&f.page));
    QVERIFY2(clippedTexts(f.page).isEmpty(), qPrintable(clippedTexts(f.page).join(u", ")));
}

void TestWindowLook::boxViewColumnsAreSetApart()
{
    MainPortPage f;
    f.decode(Box);
    QVERIFY(QTest::qWaitForWindowExposed(&f.page));
    const auto *view = f.find<QGroupBox>(u"TarnBOX_GB"_s);
    // The least gap between groups follows the font, so the check holds at any font size or
    // scaling.
    const int twoSpaces = view->fontMetrics().horizontalAdvance(u"  "_s);

    // Inputs 1 to 8 end in "[V]"; inputs 9 to 16 begin with their numbers, outputs likewise.
    const auto *firstRow = f.find<QLabel>(u"AD0_VoltL"_s);
    // The row reads, from the left, 1, [V], 9, [V], 1, 9 among its other labels: the first "1" and
    // "9" are inputs, the second ones outputs. The last argument of labelAt picks between them.
    const QLabel *unit = MainPortPage::labelAt(view, firstRow, u"[V]"_s, 0);
    const QLabel *nine = MainPortPage::labelAt(view, firstRow, u"9"_s, 0);
    const QLabel *secondUnit = MainPortPage::labelAt(view, firstRow, u"[V]"_s, 1);
    const QLabel *firstOutput = MainPortPage::labelAt(view, firstRow, u"1"_s, 1);
    const QLabel *ninthOutput = MainPortPage::labelAt(view, firstRow, u"9"_s, 1);
    // labelAt gives null for a label it does not find, so all five are checked before any is used.
    QVERIFY(unit && nine && secondUnit && firstOutput && ninthOutput);
    QVERIFY2(nine->x() - unit->geometry().right() >= twoSpaces,
             qPrintable(u"%1 px between the input groups"_s.arg(nine->x() - unit->geometry().right())));
    QVERIFY(firstOutput->x() - secondUnit->geometry().right() >= twoSpaces);

    // Within a group each heading stands a space apart from the next.
    const QLabel *number = MainPortPage::labelAt(view, firstRow, u"1"_s, 0);
    QVERIFY(number);
    QStringList headingTexts{u"N°"_s, u"State"_s, u"Voltage"_s};
    QList<const QLabel *> groupHeadings;
    for (const QString &text : headingTexts)
        for (QLabel *label : view->findChildren<QLabel *>())
            if (label->text() == text && label->x() < nine->x()) {
                // The same headings stand over the other groups as well; only those left of input
                // 9 belong to inputs 1 to 8, and one of each is enough.
                groupHeadings << label;
                break;
            }
    // Fails when a heading was not found, before the gaps between neighbours are measured.
    QCOMPARE(groupHeadings.size(), 3);
    const int space = view->fontMetrics().horizontalAdvance(u' ');
    for (qsizetype i = 0; i + 1 < groupHeadings.size(); ++i) {
        // A label may be wider than its text, so the text's ends are worked out from the label's
        // middle. A middle at 50 with a text 30 wide ends at 65; the next middle at 90 with a text
        // 40 wide begins at 70, which leaves a gap of 5.
        const int textEnd = groupHeadings[i]->geometry().center().x()
            + groupHeadings[i]->fontMetrics().horizontalAdvance(groupHeadings[i]->text()) / 2;
        const int nextStart = groupHeadings[i + 1]->geometry().center().x()
            - groupHeadings[i + 1]->fontMetrics().horizontalAdvance(groupHeadings[i + 1]->text()) / 2;
        QVERIFY2(nextStart - textEnd >= space,
                 qPrintable(groupHeadings[i]->text() + u" runs into "_s + groupHeadings[i + 1]->text()));
    }

    // Both output groups sit alike under their headings.
    QList<QLabel *> headings;
    for (QLabel *label : view->findChildren<QLabel *>())
        if (label->text() == u"Output")
            headings << label;
    QCOMPARE(headings.size(), 2);
    // The order in which findChildren() returned the two headings says nothing about their places,
    // so labelAt sorts them from the left.
    const QLabel *heading1 = MainPortPage::labelAt(view, headings.front(), u"Output"_s, 0);
    const QLabel *heading9 = MainPortPage::labelAt(view, headings.front(), u"Output"_s, 1);
    const auto *out1 = f.find<QCheckBox>(u"Out0_StateCB"_s);
    const auto *out9 = f.find<QCheckBox>(u"Out8_StateCB"_s);
    // The distance from a heading's middle to its box's middle must match: with the first pair at
    // 300 and 304, a second heading at 400 needs its box at 404.
    QCOMPARE(out9->geometry().center().x() - heading9->geometry().center().x(),
             out1->geometry().center().x() - heading1->geometry().center().x());
    QVERIFY(ninthOutput->x() - out1->geometry().right() >= twoSpaces);
}

void TestWindowLook::inputStatesAreLegibleAndShownOnly_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<QByteArray>("deviceType");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("settable");
    // The third column names a box that only shows a state, the fourth one the operator can tick.
    // The box rows take the first and the last input and output, so both ends of the view are
    // covered.
    QTest::newRow("light box") << false << QByteArray(Box) << u"AD0_StateCB"_s << u"Out0_StateCB"_s;
    QTest::newRow("dark box") << true << QByteArray(Box) << u"ADF_StateCB"_s << u"OutF_StateCB"_s;
    QTest::newRow("light board") << false << QByteArray(FullBoard) << u"CBPC0"_s << u"CBPC1"_s;
    QTest::newRow("dark board") << true << QByteArray(FullBoard) << u"CBPC0"_s << u"CBPC1"_s;
}

// An input's state, in either view, is the module's: its box takes no click, is drawn flat,
// unlike a box the operator ticks, and reads as well as one.
void TestWindowLook::inputStatesAreLegibleAndShownOnly()
{
    QFETCH(bool, dark);
    QFETCH(QByteArray, deviceType);
    QFETCH(QString, state);
    QFETCH(QString, settable);
    const PaletteScope palette(dark);
    MainPortPage f;
    f.decode(deviceType.constData());
    f.find<QTabWidget>(u"IO_PageControl"_s)->setCurrentIndex(0);
    f.find<QCheckBox>(u"CBTC0"_s)->setChecked(true); // line 1 is an input on the board
    QVERIFY(QTest::qWaitForWindowExposed(&f.page));

    auto *shown = f.find<QCheckBox>(state);
    auto *ticked = f.find<QCheckBox>(settable);
    QVERIFY(shown->isVisible());
    QVERIFY(!shown->isEnabled());
    QVERIFY(ticked->isEnabled());
    const QColor window = f.page.palette().color(QPalette::Window);
    QCOMPARE(shown->palette().color(QPalette::Disabled, QPalette::Base), window);
    QVERIFY(ticked->palette().color(QPalette::Active, QPalette::Base) != window);
    QVERIFY(common::contrastRatio(shown->palette().color(QPalette::Disabled, QPalette::Text), window) >= 4.5);
    // Checked or not, it stands out from the window and is drawn unlike a box in the same state
    // that the operator ticks.
    for (const bool checked : {true, false}) {
        shown->setChecked(checked);
        ticked->setChecked(checked);
        QVERIFY2(indicatorContrast(*shown) >= 3, qPrintable(QString::number(indicatorContrast(*shown))));
        const double apart = drawnApart(*shown, *ticked);
        QVERIFY2(apart >= 0.25, qPrintable(u"checked %1: %2 % of the pixels apart"_s.arg(checked).arg(apart * 100)));
    }
}

void TestWindowLook::checkBoxesStandOut_data()
{
    addPalettes();
}

// Every box of the pages made of them, unchecked, stands out from the window behind it.
void TestWindowLook::checkBoxesStandOut()
{
    QFETCH(bool, dark);
    const PaletteScope palette(dark);
    MainPortPage f;
    // The box view brings its 16 outputs, which the count at the end relies on.
    f.decode(Box);
    PageAlone<config::UartPage> alone;
    auto &uart = alone.page;
    QVERIFY(QTest::qWaitForWindowExposed(&f.page));
    QVERIFY(QTest::qWaitForWindowExposed(&uart));

    int seen = 0;
    // The casts give both pointers one type, without which the braced list could not be deduced.
    for (QWidget *root : {static_cast<QWidget *>(&f.page), static_cast<QWidget *>(&uart)}) {
        for (QCheckBox *box : root->findChildren<QCheckBox *>()) {
            // Disabled boxes show a module's state and have their own test above.
            if (!box->isVisible() || !box->isEnabled())
                continue;
            // A tick would bring contrast of its own and hide a frame too faint to see.
            box->setChecked(false);
            ++seen;
            const double contrast = indicatorContrast(*box);
            QVERIFY2(contrast >= 3, qPrintable(u"%1: %2:1"_s.arg(box->objectName()).arg(contrast)));
        }
    }
    // The 16 outputs, flow control, the four end bytes and "Add CR after each TCP packet".
    QVERIFY2(seen >= 22, qPrintable(QString::number(seen)));
}

// Run at 100 % and again at 200 % (QT_SCALE_FACTOR=2): "0x" and two digits show whole.
void TestWindowLook::i2cAddressShowsWhole()
{
    PageAlone<config::I2CPage> alone;
    auto &page = alone.page;
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto *edit = findControl<QLineEdit>(page, u"EI2CAddr"_s);
    for (const QString &address : {u"0x68"_s, u"0x50"_s, u"0x7F"_s, u"0x00"_s}) {
        edit->setText(address);
        // The field must take the address unchanged; a text cut short on entry would make the
        // width check below meaningless.
        QCOMPARE(edit->text(), address);
        const auto cursorX = [edit] { return edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x(); };
        edit->setCursorPosition(0);
        const int start = cursorX();
        edit->end(false);
        const int end = cursorX();
        QVERIFY2(end - start >= edit->fontMetrics().horizontalAdvance(address),
                 qPrintable(u"%1 clipped at %2 %"_s.arg(address).arg(qRound(edit->devicePixelRatio() * 100))));
        edit->setCursorPosition(0);
        QCOMPARE(cursorX(), start); // the text did not scroll: its start is in view
    }
}

void TestWindowLook::thresholdKeepsItsUnit()
{
    MainPortPage f;
    f.decode(Box);
    // The slider counts tenths of a volt, so 37 stands for 3.7. The expected text goes through
    // QLocale because the decimal sign depends on the system's locale.
    f.find<QSlider>(u"AD_ThresholdTB"_s)->setValue(37);
    QCOMPARE(f.find<QLabel>(u"AD_ThresholdL"_s)->text(), QLocale().toString(3.7, 'f', 1));
    const auto *unit = f.find<QLabel>(u"AD_ThresholdUnitL"_s);
    // The unit has a label of its own, so writing a new value must leave it as it is.
    QVERIFY(unit->isVisible());
    QCOMPARE(unit->text(), u"[V]"_s);
}

void TestWindowLook::thresholdTicksStandOut_data()
{
    addPalettes();
}

// The ticks below the threshold's slider, in the strip under its groove, read at 3:1 at least.
void TestWindowLook::thresholdTicksStandOut()
{
    QFETCH(bool, dark);
    const PaletteScope palette(dark);
    MainPortPage f;
    f.decode(Box);
    QVERIFY(QTest::qWaitForWindowExposed(&f.page));
    auto *slider = f.find<QSlider>(u"AD_ThresholdTB"_s);
    const QColor window = slider->parentWidget()->palette().color(QPalette::Window);
    QPixmap drawn(slider->size());
    drawn.fill(window);
    slider->render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
    const QImage image = drawn.toImage();
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.tickPosition = slider->tickPosition();
    option.tickInterval = slider->tickInterval();
    const QRect handle = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
    double strongest = 1;
    for (int y = handle.bottom() + 1; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            strongest = std::max(strongest, common::contrastRatio(image.pixelColor(x, y), window));
    QVERIFY2(strongest >= 3, qPrintable(u"%1:1"_s.arg(strongest)));
}

void TestWindowLook::reducedBoardHidesWhatItLacks()
{
    MainPortPage f;
    auto *tabs = f.find<QTabWidget>(u"IO_PageControl"_s);
    tabs->setCurrentIndex(2);
    f.decode(ReducedBoard);

    // The number of a missing line goes with its boxes; present lines keep theirs in place.
    const auto numberShown = [&](int line) {
        for (const QLabel *label : tabs->findChildren<QLabel *>())
            if (label->text() == QString::number(line))
                return !label->isHidden();
        return false;
    };
    const QList<int> missing{9, 10, 11, 12, 16, 17, 18, 19};
    for (int line = 1; line <= 19; ++line)
        QVERIFY2(numberShown(line) == !missing.contains(line), qPrintable(QString::number(line)));
    QVERIFY(!tabs->isTabEnabled(2));
    QVERIFY(tabs->currentIndex() != 2);
    QCOMPARE(tabs->tabText(2), u"17 - 19"_s);
    // A converter the board lacks is greyed with its unit.
    for (int converter = 0; converter < 5; ++converter) {
        const auto *value = f.find<QLabel>(u"LAD_%1Value"_s.arg(converter));
        const QLabel *unit = MainPortPage::labelAt(value->parentWidget(), value, u"[V]"_s, converter);
        QVERIFY(unit);
        QCOMPARE(unit->isEnabled(), value->isEnabled());
        QCOMPARE(value->isEnabled(), converter == 0);
    }

    f.decode(FullBoard);
    QVERIFY(tabs->isTabEnabled(2));
    for (int line = 1; line <= 19; ++line)
        QVERIFY(numberShown(line));
}

void TestWindowLook::progressBarsOfBothProgramsAlike()
{
    // The upgrader's bar shows its percentage as this one does.
    ScriptedProgram program;
    config::TIPForm form(program.boxes, program.dialogs, [](const QString &, const QStringList &) {});
    QVERIFY(findControl<QProgressBar>(form, u"PBLoadingFiles"_s)->isTextVisible());
}

void TestWindowLook::i2cReplyOfEightBytesOnOneLine()
{
    PageAlone<config::I2CPage> alone;
    auto &page = alone.page;
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    page.showTransferReply(QByteArray::fromHex("DDDDDDDDDDDDDDDD"));
    const auto *memo = findControl<QPlainTextEdit>(page, u"MI2CRXData"_s);
    QCOMPARE(memo->document()->blockCount(), 1);
    // blockCount() finds line breaks in the text and lineCount() those made by wrapping, so both
    // must be 1. Wrapping depends on the width laid out, hence the wait for the shown page above.
    QCOMPARE(memo->document()->firstBlock().layout()->lineCount(), 1);
}

void TestWindowLook::uartTableHeadsOverTheirColumns()
{
    PageAlone<config::UartPage> alone;
    auto &page = alone.page;
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    page.ShowReceivedUartData(bytesFromHex("43"));
    auto *memo = findControl<QPlainTextEdit>(page, u"BinDecHexRXMemo"_s);
    const QString line = memo->document()->firstBlock().text();
    // The byte 0x43 in binary, decimal, hex and as a character, with tabs between. The field
    // positions below are taken from this text.
    QCOMPARE(line, u"01000011\t67\t0x43\tC"_s);

    // Each head begins where the text of its column does, closer than half a character, and
    // ends before the next head begins.
    const QStringList heads{u"Label36"_s, u"Label38"_s, u"Label37"_s, u"Label39"_s};
    const int character = memo->fontMetrics().horizontalAdvance(u'0');
    int fieldStart = 0;
    int previousEnd = 0;
    for (const QString &name : heads) {
        QTextCursor cursor(memo->document()->firstBlock());
        // The first block begins at position 0 of the document, so an index into the line is also
        // a cursor position.
        cursor.setPosition(fieldStart);
        // The cursor's rectangle is relative to the memo's viewport and the head's to the label,
        // so both are mapped to the page before they are compared.
        const int textX = memo->viewport()->mapTo(&page, memo->cursorRect(cursor).topLeft()).x();
        const auto *head = findControl<QLabel>(page, name);
        const int headX = head->mapTo(&page, head->contentsRect().topLeft()).x();
        // Doubling the distance avoids halving an odd width: with characters 9 wide, 4 pixels pass
        // (8 < 9) and 5 do not.
        QVERIFY2(2 * std::abs(textX - headX) < character,
                 qPrintable(u"%1 at %2, its column at %3"_s.arg(name).arg(headX).arg(textX)));
        QVERIFY2(headX >= previousEnd, qPrintable(name + u" runs into the head before it"_s));
        // The end of the text counts and not that of the label, which may be wider than what it
        // shows.
        previousEnd = headX + head->fontMetrics().horizontalAdvance(head->text());
        // The tabs stand at 8, 11 and 16, so the fields begin at 0, 9, 12 and 17. After the last
        // field indexOf() gives -1 and the start becomes 0, but by then the loop is over.
        fieldStart = static_cast<int>(line.indexOf(u'\t', fieldStart)) + 1;
    }
}

// QTEST_MAIN sets up a QApplication, which widgets need.
QTEST_MAIN(TestWindowLook)
#include "tst_windowlook.moc"
