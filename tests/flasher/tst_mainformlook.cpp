// The upgrader's main window as a user sees it, in a light and a dark palette: fixed, centred,
// every text whole, a long file name shown cut with its whole name as tooltip, and its menus
// reachable by their access keys.
#include "bootfixture.h"

#include "flasher/ui/tmainform.h"

#include "common/ui/elidedlabel.h"
#include "common/ui/indicatorlook.h"
#include "common/ui/windowfit.h"
#include "support/controls.h"
#include "support/scriptedprogram.h"
#include "support/windowlook.h"

#include <QAction>
#include <QHelpEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QScreen>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStyleOptionFrame>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>

using namespace tarn;
using namespace tarn::test;
using namespace Qt::StringLiterals;

namespace {

} // namespace

// Each test builds its own ScriptedProgram and main form, then judges the window through its
// public geometry, its named controls and simulated events. Controls are looked up by object name,
// so renaming one in the form breaks these tests. Only the temporary directory is shared between
// tests.
class TestMainFormLook : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // When this check fails, Qt Test skips the test functions, so none runs without a place for
    // its boot files.
    void initTestCase() { QVERIFY(m_dir.isValid()); }
    void fixedCentredAndWhole_data();
    void fixedCentredAndWhole();
    void longFileNameIsCutNotWidened();
    void menusOpenByTheirAccessKeys();

private:
    // Removes the directory and the boot files in it when the test object is destroyed.
    QTemporaryDir m_dir;
};

void TestMainFormLook::fixedCentredAndWhole_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void TestMainFormLook::fixedCentredAndWhole()
{
    QFETCH(bool, dark);
    const PaletteScope palette(dark);
    ScriptedProgram program(u"TarnFlasher"_s);
    flasher::TMainForm form(program.boxes, program.dialogs);

    // A fixed window whose border offers the system menu only.
    const Qt::WindowFlags flags = form.windowFlags();
    QVERIFY(flags.testFlag(Qt::WindowSystemMenuHint));
    QVERIFY(!flags.testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QCOMPARE(form.minimumSize(), form.maximumSize());
    QVERIFY(form.width() >= 532);
    QVERIFY(form.height() >= 254);
    QVERIFY(form.height() <= common::screenRoom(form).height());

    // The program keeps the window hidden while its scan dialog is up: its pages' layouts are
    // settled before it is first shown.
    QCoreApplication::processEvents();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Shown, it is as large as its nominal size or its content needs, not larger: the content's
    // need is the scrolled page's, plus the menu and status bars.
    const auto *area = findControl<QScrollArea>(form, u"centralScrollArea"_s);
    const QSize content = area->widget()->minimumSizeHint();
    const int bars = form.height() - area->height();
    QVERIFY2(form.width() <= std::max(532, content.width()) && area->height() <= std::max(254, content.height()),
             qPrintable(u"%1x%2 for a page of %3x%4 and bars of %5"_s.arg(form.width())
                            .arg(form.height())
                            .arg(content.width())
                            .arg(content.height())
                            .arg(bars)));
    const QRect available = form.screen()->availableGeometry();
    QVERIFY(std::abs(form.geometry().center().x() - available.center().x()) <= 16);
    QVERIFY(std::abs(form.geometry().center().y() - available.center().y()) <= 32);
    QVERIFY2(clippedTexts(form).isEmpty(), qPrintable(clippedTexts(form).join(u", ")));
    QVERIFY(findControl<QProgressBar>(form, u"PBLoadingFiles"_s)->isTextVisible());

    // The read-only address is drawn on the window's background, readable, in this palette and
    // after the desktop turns to the other one.
    auto *address = findControl<QLineEdit>(form, u"EIPAdress"_s);
    const auto greyed = [&] {
        const QPalette shown = address->palette();
        return shown.color(QPalette::Base) == form.palette().color(QPalette::Window)
            && lightnessDistance(shown.color(QPalette::Text), shown.color(QPalette::Base)) >= 100;
    };
    // The memo's frame is whole, its top and left lines too, in the outline colour of the palette
    // of the moment: it follows the desktop's turn to the other palette.
    auto *memo = findControl<QPlainTextEdit>(form, u"BootLoaderStateMemo"_s);
    const auto framed = [&] {
        const QImage shown = memo->grab().toImage();
        const QColor outline = common::indicatorOutline(form.palette(), QPalette::Active);
        for (const QPoint edge :
             {QPoint(0, shown.height() / 2), QPoint(shown.width() / 2, 0),
              QPoint(shown.width() - 1, shown.height() / 2), QPoint(shown.width() / 2, shown.height() - 1)})
            if (shown.pixel(edge) != outline.rgb())
                return false;
        return true;
    };
    QVERIFY(greyed());
    QVERIFY(framed());
    // The longest address is shown whole, never scrolled to its end.
    address->setText(u"255.255.255.255"_s);
    QStyleOptionFrame option;
    option.initFrom(address);
    option.lineWidth = address->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, address);
    // Inside its text area a line edit keeps 2 pixels either side of the text.
    const QRect textArea = address->style()->subElementRect(QStyle::SE_LineEditContents, &option, address);
    QVERIFY(address->fontMetrics().horizontalAdvance(address->text()) + 4 <= textArea.width());
    const PaletteScope other(!dark);
    QVERIFY(greyed());
    QVERIFY(framed());
}

void TestMainFormLook::longFileNameIsCutNotWidened()
{
    ScriptedProgram program(u"TarnFlasher"_s);
    flasher::TMainForm form(program.boxes, program.dialogs);
    // No show() is called here: the wait below succeeds only if this call brings the window up.
    // The module type equals that of the boot files built below.
    form.moduleChosen(u"10.0.0.5"_s, u"1.3"_s, 0x00010003, static_cast<std::int32_t>(Type13));
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Taken once the window is exposed, as the reference for both files opened later.
    const QSize before = form.size();
    const QString name = u"firmware-for-the-module-in-the-far-corner-of-the-plant-version-1.9-final.bin"_s;
    QVERIFY(form.OpenBootFile(writeFile(m_dir, name, bootFileBytes(Type13, V1_9, 0x00010000, 40))));

    auto *label = findControl<common::ElidedLabel>(form, u"BootFileLabel"_s);
    // Polls, because the cut may appear only after pending layout events are handled. text() must
    // keep the whole name while shownText() holds the cut one.
    QTRY_VERIFY(label->isElided());
    QCOMPARE(label->text(), name);
    QCOMPARE(form.size(), before);
    QVERIFY2(clippedTexts(form).isEmpty(), qPrintable(clippedTexts(form).join(u", ")));
    QVERIFY(label->fontMetrics().horizontalAdvance(label->shownText()) <= label->contentsRect().width());

    // Its tooltip is the whole name.
    QHelpEvent help(QEvent::ToolTip, label->rect().center(), label->mapToGlobal(label->rect().center()));
    // Delivered synchronously to the label, so no real pointer has to hover over it.
    QApplication::sendEvent(label, &help);
    QTRY_COMPARE(QToolTip::text(), name);

    // A short name is shown whole again.
    QVERIFY(form.OpenBootFile(writeFile(m_dir, u"fw.bin"_s, bootFileBytes(Type13, V1_9, 0x00010000, 40))));
    QVERIFY2(!label->isElided(), qPrintable(u"%1 px for %2"_s.arg(label->width()).arg(label->shownText())));
    QCOMPARE(form.size(), before);
}

void TestMainFormLook::menusOpenByTheirAccessKeys()
{
    ScriptedProgram program(u"TarnFlasher"_s);
    flasher::TMainForm form(program.boxes, program.dialogs);
    form.show();
    // Access keys are handled only in the active window, hence the activation and the wait before
    // any key is sent.
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));

    auto *menu = findControl<QMenu>(form, u"MenuClient"_s);
    QCOMPARE(shownCaption(menu->title()), u"Connection"_s);
    QCOMPARE(shownCaption(findControl<QAction>(form, u"ResetARP1"_s)->text()), u"Reset ARP"_s);
    QCOMPARE(shownCaption(findControl<QAction>(form, u"MenuAbout"_s)->text()), u"About"_s);

    // Reset ARP is not pressed: it would reach the host's neighbour cache.
    QCOMPARE(QKeySequence::mnemonic(findControl<QAction>(form, u"ResetARP1"_s)->text()),
             QKeySequence(Qt::ALT | Qt::Key_R));
    // The caption's mnemonic letter combined with Alt opens the menu, here C for Connection.
    QTest::keyClick(&form, Qt::Key_C, Qt::AltModifier);
    QTRY_VERIFY(menu->isVisible());
    // The menu must be closed again before the next access key, since an open popup takes the
    // keyboard input.
    QTest::keyClick(menu, Qt::Key_Escape);
    QTRY_VERIFY(!menu->isVisible());

    // The spy has to exist before the key press, or the trigger would go uncounted.
    QSignalSpy about(findControl<QAction>(form, u"MenuAbout"_s), &QAction::triggered);
    QTest::keyClick(&form, Qt::Key_A, Qt::AltModifier);
    QTRY_COMPARE(about.count(), 1);
}

QTEST_MAIN(TestMainFormLook)
#include "tst_mainformlook.moc"
