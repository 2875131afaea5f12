/*
 * Tests TAboutForm as both the controller and the upgrader show it: its texts and look, its
 * legibility in light and dark palettes, its place beside the main window and the links its labels
 * open. The data functions supply the variants, and Qt Test runs the matching test once per row.
 * Links reach a callback given to the constructor; it does nothing except in the click test, which
 * records them. The child labels are found by object name, so renaming one in the form breaks
 * these tests.
 */
#include "common/ui/taboutform.h"

#include "support/windowlook.h"

#include <QLabel>
#include <QTest>

using namespace tarn::common;
using namespace Qt::StringLiterals;

// Columns of a test table need a metatype, and the enum gets its own here.
Q_DECLARE_METATYPE(tarn::common::AboutVariant)

class TestAboutForm : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void showsProgramTexts_data();
    void showsProgramTexts();
    void textsWholeAndLinkLegible_data();
    void textsWholeAndLinkLegible();
    void placedRelativeToMovedMainWindow();
    void clicksOpenConfiguredLinks_data();
    void clicksOpenConfiguredLinks();

private:
    // Kept out of the slots section, where Qt Test would run it as a test of its own.
    static void addVariants();
};

void TestAboutForm::addVariants()
{
    QTest::addColumn<AboutVariant>("variant");
    QTest::newRow("controller") << AboutVariant::Controller;
    QTest::newRow("upgrader") << AboutVariant::Upgrader;
}

void TestAboutForm::showsProgramTexts_data()
{
    QTest::addColumn<AboutVariant>("variant");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QSize>("clientSize");
    QTest::newRow("controller") << AboutVariant::Controller << u"Tarn-TCP controller"_s << u"Version 3.5 (09/03/2007)"_s
                                << QSize(169, 135);
    QTest::newRow("upgrader") << AboutVariant::Upgrader << u"Boot Loader Ethernet"_s << u"Version 1.9 (03/06/2005)"_s
                              << QSize(155, 114);
}

void TestAboutForm::showsProgramTexts()
{
    QFETCH(AboutVariant, variant);
    QFETCH(QString, title);
    QFETCH(QString, version);
    QFETCH(QSize, clientSize);

    QWidget mainWindow;
    TAboutForm about(variant, &mainWindow, [](const QUrl &) {});
    auto *labelTitre = about.findChild<QLabel *>(u"LabelTitre"_s);
    auto *labelVersion = about.findChild<QLabel *>(u"LabelVersion"_s);
    auto *httpLabel = about.findChild<QLabel *>(u"HttpLabel"_s);
    auto *mailImage = about.findChild<QLabel *>(u"MailImage"_s);
    // findChild() returns null for a name it does not find, so this stops the test before the
    // pointers are used.
    QVERIFY(labelTitre && labelVersion && httpLabel && mailImage);

    QCOMPARE(about.objectName(), u"AboutForm"_s);
    QCOMPARE(about.windowTitle(), u"About"_s);
    // The nominal size is where the box starts; it grows where its texts need more.
    QCOMPARE(about.minimumSize(), about.maximumSize());
    QVERIFY(about.width() >= clientSize.width());
    QVERIFY(about.height() >= clientSize.height());
    QVERIFY(!about.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));
    QVERIFY(about.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));
    QCOMPARE(labelTitre->text(), title);
    QVERIFY(labelTitre->font().bold());
    // Compares the two fonts instead of fixing a size, as the default font differs between
    // platforms. pointSizeF() is -1 for a font set in pixels, so the title has to be sized in
    // points.
    QVERIFY(labelTitre->font().pointSizeF() > labelVersion->font().pointSizeF());
    QCOMPARE(labelVersion->text(), version);
    // The expected text comes from the same settings as the form's, so this proves that the form
    // shows them, not what they say.
    QCOMPARE(httpLabel->text(), aboutSettings(variant).webText);
    QVERIFY(httpLabel->font().underline());
    QCOMPARE(httpLabel->palette().color(QPalette::WindowText), QColor(0, 0, 128));
    QCOMPARE(httpLabel->cursor().shape(), Qt::PointingHandCursor);
    QCOMPARE(mailImage->pixmap().size(), QSize(32, 32));
    QCOMPARE(mailImage->cursor().shape(), Qt::PointingHandCursor);
}

void TestAboutForm::textsWholeAndLinkLegible_data()
{
    QTest::addColumn<AboutVariant>("variant");
    QTest::addColumn<bool>("dark");
    QTest::newRow("controller light") << AboutVariant::Controller << false;
    QTest::newRow("controller dark") << AboutVariant::Controller << true;
    QTest::newRow("upgrader light") << AboutVariant::Upgrader << false;
    QTest::newRow("upgrader dark") << AboutVariant::Upgrader << true;
}

void TestAboutForm::textsWholeAndLinkLegible()
{
    QFETCH(AboutVariant, variant);
    QFETCH(bool, dark);
    // Declared before the widgets, so that it is in place when they are built and is destroyed
    // after them.
    const tarn::test::PaletteScope palette(dark);
    QWidget mainWindow;
    TAboutForm about(variant, &mainWindow, [](const QUrl &) {});
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));

    // On failure the message lists the clipped texts themselves.
    QVERIFY2(tarn::test::clippedTexts(about).isEmpty(), qPrintable(tarn::test::clippedTexts(about).join(u", ")));
    const QColor link = about.findChild<QLabel *>(u"HttpLabel"_s)->palette().color(QPalette::WindowText);
    // The exact dark blue is required in the light palette only. In the dark one the colour is
    // free as long as it passes the contrast check below.
    if (!dark)
        QCOMPARE(link, QColor(0, 0, 128));
    QVERIFY(tarn::test::lightnessDistance(link, about.palette().color(QPalette::Window)) >= 100);
}

void TestAboutForm::placedRelativeToMovedMainWindow()
{
    QWidget mainWindow;
    mainWindow.resize(300, 200);
    mainWindow.move(120, 80);
    mainWindow.show();
    // The position is compared below, so the window has to be on screen first.
    QVERIFY(QTest::qWaitForWindowExposed(&mainWindow));
    TAboutForm about(AboutVariant::Controller, &mainWindow, [](const QUrl &) {});

    about.show();
    QCOMPARE(about.pos(), mainWindow.pos() + QPoint(50, 50));

    about.hide();
    mainWindow.move(400, 260);
    about.show();
    // 400 + 50 and 260 + 50. The same form was hidden while the main window moved, so this holds
    // only if the place is worked out at each show and not once in the constructor.
    QCOMPARE(about.pos(), QPoint(450, 310));
}

void TestAboutForm::clicksOpenConfiguredLinks_data()
{
    addVariants();
}

void TestAboutForm::clicksOpenConfiguredLinks()
{
    QFETCH(AboutVariant, variant);
    QWidget mainWindow;
    // Declared before the form, whose callback holds a reference to it.
    QList<QUrl> opened;
    TAboutForm about(variant, &mainWindow, [&opened](const QUrl &link) { opened << link; });
    about.show();
    QVERIFY(QTest::qWaitForWindowExposed(&about));

    QTest::mouseClick(about.findChild<QLabel *>(u"HttpLabel"_s), Qt::LeftButton);
    QTest::mouseClick(about.findChild<QLabel *>(u"MailImage"_s), Qt::LeftButton);
    // A right click is no click.
    QTest::mouseClick(about.findChild<QLabel *>(u"MailImage"_s), Qt::RightButton);

    const AboutSettings settings = aboutSettings(variant);
    // Checks the order and the number at once: web link, then mail link, and no third entry from
    // the right click. The extra parentheses keep the preprocessor from splitting the macro
    // argument at the comma inside the braces.
    QCOMPARE(opened, (QList<QUrl>{settings.webLink, settings.mailLink}));
    // The comparison above takes its expected links from the settings, so the mail scheme is
    // checked on its own.
    QVERIFY(settings.mailLink.scheme() == u"mailto");
}

// The form is a widget and needs the QApplication this macro creates. The moc file is included
// below because the Q_OBJECT class is defined in this source file.
QTEST_MAIN(TestAboutForm)
#include "tst_aboutform.moc"
