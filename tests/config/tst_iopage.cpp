// The I/O and A/D area of the "Main port" page: the view switch, the decoder's board and box
// forms, the direction-box coupling and the write requests, against a loopback server that
// records the bytes, and against a simulated board and box through the whole window.
#include "config/ui/configpage.h"
#include "config/ui/iopage.h"
#include "config/ui/tipform.h"

#include "config/mainport.h"
#include "netclient/tcpclient.h"
#include "sim/core/module.h"
#include "sim/simmodule.h"
#include "support/controls.h"
#include "support/hex.h"
#include "support/loopback.h"
#include "support/modulepeer.h"
#include "support/scripteddialogs.h"
#include "support/scriptedmessageboxes.h"
#include "support/scriptedprogram.h"
#include "support/simulatedmodules.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTabWidget>
#include <QTest>

#include <initializer_list>
#include <memory>
#include <utility>

using namespace tarn;
using namespace tarn::test;
using namespace Qt::StringLiterals;

namespace {

constexpr int WaitMs = 5000;

// A "Main port" page connected to the module's end of a loopback socket.
struct Fixture : ScriptedProgram {
    config::ModuleSession session;
    config::MainPort mainPort{session};
    ModulePeer server;
    config::ConfigPage page{config::PageContext{session, mainPort, boxes, dialogs}};

    bool start()
    {
        if (!server.listen())
            return false;
        page.show();
        session.open(server.address(), config::Port::Main, server.port());
        return QTest::qWaitFor([this] { return session.isConnected(); }, WaitMs);
    }

    template <typename T>
    T *find(const QString &name) const
    {
        return findControl<T>(page, name);
    }
    QCheckBox *box(const QString &name) const { return find<QCheckBox>(name); }
    QString text(const QString &name) const { return find<QLabel>(name)->text(); }
    void decode(const QByteArray &items) { mainPort.VariableDecoder(bytesFromHex(items.constData())); }
    void click(const QString &name) { QTest::mouseClick(find<QWidget>(name), Qt::LeftButton); }
    // Waits for the switch's follow-up read and forgets it.
    bool switchTo(const QByteArray &deviceTypeItem)
    {
        decode(deviceTypeItem);
        const bool sent = QTest::qWaitFor([this] { return server.size() > 0; }, WaitMs);
        server.clear();
        return sent;
    }
    bool waitForBytes(qsizetype count)
    {
        return QTest::qWaitFor([this, count] { return server.size() >= count; }, WaitMs);
    }
};

QString line(const char *prefix, int index)
{
    return QLatin1StringView(prefix) + QString::number(index);
}

// Simulated modules of these device types, each at its loopback host. The window always connects
// to 8010; the other services move out of the way.
std::unique_ptr<sim::Simulator> simulatedModules(std::initializer_list<std::pair<int, quint32>> modules)
{
    sim::SimOptions options = test::inProcessOptions(sim::Ports{27010, 28000, 28004, 8010, 28080});
    for (const auto &[host, type] : modules) {
        sim::ModuleConfig config = test::moduleAt(loopbackAddress(host), options.modules.size());
        config.deviceType = type;
        options.modules.push_back(config);
    }
    return test::startSimulator(options);
}

// The whole window, which connects to a simulated module as the operator does.
struct Window : ScriptedProgram {
    config::TIPForm form{boxes, dialogs, [](const QString &, const QStringList &) {}};

    Window() { form.show(); }
    bool connectTo(int host)
    {
        form.setModuleAddress(loopbackText(host));
        form.findChild<QAction *>(u"MenuOpen"_s)->trigger();
        return QTest::qWaitFor([this] { return form.session().isConnected(); }, WaitMs);
    }
};

// I/O 9 to 12 and 16 to 19: the lines a reduced board lacks.
const QList<int> FullBoardOnlyLines{8, 9, 10, 11, 15, 16, 17, 18};

} // namespace

class TestIoPage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void viewSwitchByDeviceType_data();
    void viewSwitchByDeviceType();
    void decoderReadsTheFormOfTheVisibleView();
    void thresholdPosition_data();
    void thresholdPosition();
    void directionBoxGovernsItsStateBox();
    void boardWrite_data();
    void boardWrite();
    void reducedBoardWritesHiddenLinesAsTheyStand();
    void boxWrite_data();
    void boxWrite();
    void buttonsSendTheirReads_data();
    void buttonsSendTheirReads();
    void simulatedBoardAndBoxFillThePage();
    void liveFollowsTheModuleInTheShownView_data();
    void liveFollowsTheModuleInTheShownView();
};

void TestIoPage::viewSwitchByDeviceType_data()
{
    QTest::addColumn<QByteArray>("deviceType");
    QTest::addColumn<bool>("board");
    QTest::addColumn<bool>("box");
    QTest::addColumn<bool>("fullBoard"); // A/D 1 to 4 enabled, all 19 lines shown
    QTest::addColumn<QString>("followUp");
    const QString boardRead = hexText("00 21 00 00 00 0B 22 23 24 25 26 20 21 27 28 29 2A 20 1B");
    QTest::newRow("1.1 reduced board") << "00 00 01 00 01"_ba << true << false << false << boardRead;
    QTest::newRow("1.3 full board") << "00 00 01 00 03"_ba << true << false << true << boardRead;
    QTest::newRow("8.0 box") << "00 00 08 00 00"_ba << false << true << true
                             << hexText("00 21 00 00 00 15 20 21 23 30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E 3F "
                                        "07 08 F2 E7");
    // Nothing changes from the opening state (both views shown) and nothing is sent.
    QTest::newRow("2.0 unknown") << "00 00 02 00 00"_ba << true << true << true << QString();
}

void TestIoPage::viewSwitchByDeviceType()
{
    QFETCH(QByteArray, deviceType);
    QFETCH(bool, board);
    QFETCH(bool, box);
    QFETCH(bool, fullBoard);
    QFETCH(QString, followUp);

    Fixture f;
    QVERIFY(f.start());
    f.decode(deviceType);

    QCOMPARE(f.find<QGroupBox>(u"Tarn_GB"_s)->isVisible(), board);
    QCOMPARE(f.find<QGroupBox>(u"TarnBOX_GB"_s)->isVisible(), box);
    QCOMPARE(f.mainPort.view(), board ? protocol::DeviceView::Board : protocol::DeviceView::Box);
    QVERIFY(f.find<QLabel>(u"LAD_0Value"_s)->isEnabled());
    for (int i = 1; i <= 4; ++i)
        QCOMPARE(f.find<QLabel>(line("LAD_", i) + u"Value"_s)->isEnabled(), fullBoard);
    for (int i = 0; i < 19; ++i) {
        const bool shown = fullBoard || !FullBoardOnlyLines.contains(i);
        QCOMPARE(!f.box(line("CBTC", i))->isHidden(), shown);
        QCOMPARE(!f.box(line("CBPC", i))->isHidden(), shown);
    }

    // A request of our own after the switch: what arrives before it is the switch's follow-up.
    f.click(u"ADGetValueB"_s);
    const QString marker = hexText("00 21 00 00 00 05 22 23 24 25 26 93 91");
    const QString expected = followUp.isEmpty() ? marker : followUp + u' ' + marker;
    QTRY_COMPARE_WITH_TIMEOUT(f.server.hex(), expected, WaitMs);
}

void TestIoPage::decoderReadsTheFormOfTheVisibleView()
{
    Fixture f;
    QVERIFY(f.start());

    // Before any device type the board form is read: 0x20 and 0x21 are one byte, 0x23 an A/D value.
    f.decode("22 80 00 23 FF FF 24 00 01 20 01 21 00");
    QCOMPARE(f.text(u"LAD_0Value"_s), u"2.50"_s);
    QCOMPARE(f.text(u"LAD_1Value"_s), u"5.00"_s);
    QCOMPARE(f.text(u"LAD_2Value"_s), u"0.00"_s);
    QVERIFY(f.box(u"CBTC0"_s)->isChecked());

    // A device type earlier in the same reply switches the form of the items after it.
    f.decode("00 00 08 00 00 20 00 02 80 00 21 80 01 23 00 05 30 00 18 80 00 3F 00 0C 00 00");
    QCOMPARE(f.find<QSlider>(u"AD_ThresholdTB"_s)->value(), 25);
    QCOMPARE(f.text(u"AD_ThresholdL"_s), u"2.5"_s);
    for (int k = 0; k < 16; ++k) {
        const QString digit = QString::number(k, 16).toUpper();
        QCOMPARE(f.box(u"Out"_s + digit + u"_StateCB"_s)->isChecked(), k == 0 || k == 15);
        QCOMPARE(f.box(u"AD"_s + digit + u"_StateCB"_s)->isChecked(), k == 0 || k == 2);
        QVERIFY(!f.box(u"AD"_s + digit + u"_StateCB"_s)->isEnabled());
    }
    QCOMPARE(f.text(u"AD0_VoltL"_s), u"24.5"_s);
    QCOMPARE(f.text(u"ADF_VoltL"_s), u"12.0"_s);
    QCOMPARE(f.text(u"AD1_VoltL"_s), u"00.00"_s);
    // The board view keeps what it showed.
    QCOMPARE(f.text(u"LAD_0Value"_s), u"2.50"_s);
    QVERIFY(f.box(u"CBTC0"_s)->isChecked());
    QVERIFY(f.boxes.shown().isEmpty());
}

void TestIoPage::thresholdPosition_data()
{
    QTest::addColumn<QByteArray>("threshold");
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("label");
    QTest::newRow("2.5 V") << "00 02 80 00"_ba << 25 << u"2.5"_s;
    QTest::newRow("0.25 V, half a tenth, to even below") << "00 00 40 00"_ba << 2 << u"0.2"_s;
    QTest::newRow("0.75 V, half a tenth, to even above") << "00 00 C0 00"_ba << 8 << u"0.8"_s;
    QTest::newRow("written at position 1") << "00 00 19 99"_ba << 1 << u"0.1"_s;
    QTest::newRow("above the range") << "00 0F 00 00"_ba << 120 << u"12.0"_s;
    QTest::newRow("negative") << "FF FF 00 00"_ba << 0 << u"0.0"_s;
}

void TestIoPage::thresholdPosition()
{
    QFETCH(QByteArray, threshold);
    QFETCH(int, position);
    QFETCH(QString, label);

    Fixture f;
    QVERIFY(f.start());
    f.decode("00 00 08 00 00 20 00 00 A0 00"); // 0.625 V: the slider leaves 0 first
    f.decode("20 " + threshold);
    QCOMPARE(f.find<QSlider>(u"AD_ThresholdTB"_s)->value(), position);
    QCOMPARE(f.text(u"AD_ThresholdL"_s), label);
}

void TestIoPage::directionBoxGovernsItsStateBox()
{
    Fixture f;
    QVERIFY(f.start());
    f.decode("00 00 01 00 03");
    QCheckBox *direction = f.box(u"CBTC3"_s);
    QCheckBox *state = f.box(u"CBPC3"_s);

    // The operator's clicks.
    QTest::mouseClick(state, Qt::LeftButton);
    QVERIFY(state->isChecked());
    QTest::mouseClick(direction, Qt::LeftButton);
    QVERIFY(direction->isChecked());
    QVERIFY(!state->isEnabled());
    QVERIFY(!state->isChecked());
    QTest::mouseClick(direction, Qt::LeftButton);
    QVERIFY(state->isEnabled());
    QVERIFY(!state->isChecked());

    // A reply: the direction first clears the state, then the state is shown as reported.
    f.decode("20 08 21 08");
    QVERIFY(direction->isChecked());
    QVERIFY(!state->isEnabled());
    QVERIFY(state->isChecked());

    // A direction that does not change leaves its state box alone.
    f.decode("20 08");
    QVERIFY(state->isChecked());
    // The other groups are coupled the same way.
    f.decode("28 80 2A 04 27 80 29 04");
    QVERIFY(!f.box(u"CBPC15"_s)->isChecked());
    QVERIFY(!f.box(u"CBPC15"_s)->isEnabled());
    QVERIFY(!f.box(u"CBPC18"_s)->isChecked());
    QVERIFY(!f.box(u"CBPC18"_s)->isEnabled());
}

void TestIoPage::boardWrite_data()
{
    QTest::addColumn<QStringList>("clicks");
    QTest::addColumn<QString>("expected");
    QTest::newRow("all clear") << QStringList()
                               << hexText("00 22 00 00 00 0C 20 00 21 00 27 00 28 00 29 00 2A 00 1C D1");
    QTest::newRow("I/O 1 input, I/O 2 set") << QStringList{u"CBTC0"_s, u"CBPC1"_s}
                                            << hexText("00 22 00 00 00 0C 20 01 21 02 27 00 28 00 29 00 2A 00 1C CE");
}

void TestIoPage::boardWrite()
{
    QFETCH(QStringList, clicks);
    QFETCH(QString, expected);

    Fixture f;
    QVERIFY(f.start());
    QVERIFY(f.switchTo("00 00 01 00 03"));
    for (const QString &name : clicks)
        f.click(name);
    f.click(u"WriteIOB"_s);
    QTRY_COMPARE_WITH_TIMEOUT(f.server.hex(), expected, WaitMs);
}

void TestIoPage::reducedBoardWritesHiddenLinesAsTheyStand()
{
    Fixture f;
    QVERIFY(f.start());
    QVERIFY(f.switchTo("00 00 01 00 03"));
    f.decode("27 01 29 05 2A 02");
    QVERIFY(f.switchTo("00 00 01 00 01"));
    QVERIFY(f.box(u"CBTC16"_s)->isHidden());
    f.click(u"WriteIOB"_s);
    // The data of the write: I/O 9, 17 and 19 inputs, I/O 18 set, as the hidden boxes stand.
    QVERIFY(f.waitForBytes(20));
    QCOMPARE(f.server.hex().mid(3 * 6, 3 * 12 - 1), hexText("20 00 21 00 27 01 28 00 29 05 2A 02"));
}

void TestIoPage::boxWrite_data()
{
    QTest::addColumn<int>("position");
    QTest::addColumn<QStringList>("outputs");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("expected"); // the packet, or from its start up to the threshold
    QTest::newRow("25, outputs 1 and 16") << 25 << QStringList{u"Out0_StateCB"_s, u"OutF_StateCB"_s} << u"2.5"_s
                                          << hexText("00 22 00 00 00 08 20 00 02 80 00 21 80 01 5D 33");
    QTest::newRow("position 1") << 1 << QStringList() << u"0.1"_s << hexText("00 22 00 00 00 08 20 00 00 19 99");
    QTest::newRow("position 37") << 37 << QStringList() << u"3.7"_s << hexText("00 22 00 00 00 08 20 00 03 B3 33");
    QTest::newRow("position 120") << 120 << QStringList() << u"12.0"_s << hexText("00 22 00 00 00 08 20 00 0C 00 00");
}

void TestIoPage::boxWrite()
{
    QFETCH(int, position);
    QFETCH(QStringList, outputs);
    QFETCH(QString, label);
    QFETCH(QString, expected);

    Fixture f;
    QVERIFY(f.start());
    QVERIFY(f.switchTo("00 00 08 00 00"));
    f.find<QSlider>(u"AD_ThresholdTB"_s)->setValue(position);
    QCOMPARE(f.text(u"AD_ThresholdL"_s), label);
    for (const QString &name : outputs)
        f.click(name);
    f.click(u"Write_BoxB"_s);
    QVERIFY(f.waitForBytes(16));
    QCOMPARE(f.server.hex().left(expected.size()), expected);

    // The module reads the written threshold back at the same position.
    f.decode("20 " + f.server.hex().mid(3 * 7, 3 * 4 - 1).toLatin1());
    QCOMPARE(f.find<QSlider>(u"AD_ThresholdTB"_s)->value(), position);
}

void TestIoPage::buttonsSendTheirReads_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("expected");
    QTest::newRow("Get values") << u"ADGetValueB"_s << hexText("00 21 00 00 00 05 22 23 24 25 26 93 91");
    QTest::newRow("board Read") << u"ReadIOB"_s << hexText("00 21 00 00 00 06 20 21 27 28 29 2A 8F 65");
    QTest::newRow("box Read") << u"Read_BoxB"_s
                              << hexText("00 21 00 00 00 13 20 21 23 30 31 32 33 34 35 36 37 38 39 3A 3B 3C 3D 3E "
                                         "3F FA F0");
}

void TestIoPage::buttonsSendTheirReads()
{
    QFETCH(QString, button);
    QFETCH(QString, expected);

    Fixture f;
    QVERIFY(f.start());
    f.click(button);
    QTRY_COMPARE_WITH_TIMEOUT(f.server.hex(), expected, WaitMs);
}

void TestIoPage::simulatedBoardAndBoxFillThePage()
{
    const auto simulator = simulatedModules({{1, 0x00010003U}, {2, 0x00080000U}});
    QVERIFY(simulator);
    Window window;
    config::TIPForm &form = window.form;
    auto *page = form.configPage();
    const auto box = [page](const QString &name) { return page->findChild<QCheckBox *>(name); };
    const auto text = [page](const QString &name) { return page->findChild<QLabel *>(name)->text(); };

    // The board starts with every line an input, so every state box is greyed.
    QVERIFY(window.connectTo(1));
    QTRY_VERIFY_WITH_TIMEOUT(box(u"CBTC0"_s)->isChecked(), WaitMs);
    QVERIFY(page->findChild<QGroupBox *>(u"Tarn_GB"_s)->isVisible());
    QVERIFY(!box(u"CBPC0"_s)->isEnabled());
    QTRY_VERIFY_WITH_TIMEOUT(text(u"LAD_4Value"_s).startsWith(u"4."_s), WaitMs);

    // I/O 1 made an output and set, written, undone on screen, and shown again by the module.
    QTest::mouseClick(box(u"CBTC0"_s), Qt::LeftButton);
    QTest::mouseClick(box(u"CBPC0"_s), Qt::LeftButton);
    QTest::mouseClick(page->findChild<QWidget *>(u"WriteIOB"_s), Qt::LeftButton);
    const sim::Module &board = simulator->modules().at(0)->core();
    QTRY_COMPARE_WITH_TIMEOUT(board.settings().direction1to8, std::uint8_t{0xFE}, WaitMs);
    // The inputs' boxes go as they stand, showing the levels the module reported.
    QCOMPARE(board.settings().state1to8 & 0x01, 0x01);
    form.findChild<QAction *>(u"MenuClose"_s)->trigger();
    box(u"CBTC0"_s)->setChecked(true);
    QVERIFY(!box(u"CBPC0"_s)->isChecked());
    QVERIFY(window.connectTo(1));
    QTRY_VERIFY_WITH_TIMEOUT(box(u"CBPC0"_s)->isChecked(), WaitMs);
    QVERIFY(!box(u"CBTC0"_s)->isChecked());
    QVERIFY(box(u"CBPC0"_s)->isEnabled());

    // The box: its threshold of 2.5 V, inputs 5 to 16 above it, the last near 10.8 V.
    form.findChild<QAction *>(u"MenuClose"_s)->trigger();
    QVERIFY(window.connectTo(2));
    QTRY_VERIFY_WITH_TIMEOUT(page->findChild<QGroupBox *>(u"TarnBOX_GB"_s)->isVisible(), WaitMs);
    QVERIFY(!page->findChild<QGroupBox *>(u"Tarn_GB"_s)->isVisible());
    QTRY_COMPARE_WITH_TIMEOUT(page->findChild<QSlider *>(u"AD_ThresholdTB"_s)->value(), 25, WaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(text(u"ADF_VoltL"_s).startsWith(u"10."_s), WaitMs);
    QVERIFY(!box(u"AD0_StateCB"_s)->isChecked());
    QVERIFY(box(u"AD4_StateCB"_s)->isChecked());
    QVERIFY(box(u"ADF_StateCB"_s)->isChecked());
    QVERIFY(window.boxes.shown().isEmpty());
}

void TestIoPage::liveFollowsTheModuleInTheShownView_data()
{
    QTest::addColumn<quint32>("deviceType");
    QTest::addColumn<QString>("view");         // the group box "Live" stands in
    QTest::addColumn<QString>("read");         // the button it stands beside
    QTest::addColumn<QStringList>("commands"); // to the simulated module, after its address
    QTest::addColumn<QStringList>("shown");    // "control=text", or "box=checked"
    // The board starts with every line an input, so line 3 shows the level it sees.
    QTest::newRow("board") << 0x00010003U << u"Tarn_GB"_s << u"ReadIOB"_s
                           << QStringList{u"line 3 on"_s, u"adc 2 32768"_s}
                           << QStringList{u"CBPC2=checked"_s, u"LAD_2Value=2.50"_s};
    // The settings page's supply and warning follow with the box's read.
    QTest::newRow("box") << 0x00080000U << u"TarnBOX_GB"_s << u"Read_BoxB"_s
                         << QStringList{u"analog 5 7.5"_s, u"supply 23.5"_s, u"warning temperature on"_s}
                         << QStringList{u"AD4_VoltL=7.5"_s, u"AD4_StateCB=checked"_s, u"SupplyVoltL2=23.5 [V]"_s,
                                        u"WarningL2= Temperature ."_s};
}

void TestIoPage::liveFollowsTheModuleInTheShownView()
{
    QFETCH(quint32, deviceType);
    QFETCH(QString, view);
    QFETCH(QString, read);
    QFETCH(QStringList, commands);
    QFETCH(QStringList, shown);

    const auto simulator = simulatedModules({{3, deviceType}});
    QVERIFY(simulator);
    Window window;
    config::TIPForm &form = window.form;
    QVERIFY(window.connectTo(3));
    QTRY_VERIFY_WITH_TIMEOUT(form.mainPort().kind() != protocol::DeviceKind::Unknown, WaitMs);
    auto *group = findControl<QGroupBox>(form, view);
    QVERIFY(group->isVisible());
    auto *live = findControl<QCheckBox>(form, u"LiveCB"_s);
    auto *readButton = findControl<QWidget>(form, read);
    // Beside the shown view's "Read", on its row and just before it.
    QTRY_VERIFY_WITH_TIMEOUT(live->isVisible(), WaitMs);
    QCOMPARE(live->parentWidget(), group);
    QCOMPARE(live->text(), u"Live"_s);
    QVERIFY(live->geometry().right() < readButton->geometry().left());
    QVERIFY(qAbs(live->geometry().center().y() - readButton->geometry().center().y()) <= 2);
    QVERIFY(!live->isChecked());

    QTest::mouseClick(live, Qt::LeftButton);
    QVERIFY(live->isChecked());
    const QString module = loopbackText(3) + u' ';
    for (const QString &command : commands)
        QCOMPARE(simulator->control(module + command), u"ok"_s);
    const auto showing = [&form](const QString &control) {
        const QString name = control.section(u'=', 0, 0);
        if (auto *box = form.findChild<QCheckBox *>(name))
            return box->isChecked() ? u"checked"_s : u"clear"_s;
        return findControl<QLabel>(form, name)->text();
    };
    for (const QString &control : shown)
        QTRY_COMPARE_WITH_TIMEOUT(control.section(u'=', 0, 0) + u'=' + showing(control), control, WaitMs);

    // Cleared by the operator, by a change of the port read, and by the end of the connection.
    QTest::mouseClick(live, Qt::LeftButton);
    QVERIFY(!live->isChecked());
    QTest::mouseClick(live, Qt::LeftButton);
    auto *port = findControl<QComboBox>(form, u"CBPort"_s);
    port->setCurrentIndex(0);
    QVERIFY(!live->isChecked());
    QTest::mouseClick(live, Qt::LeftButton); // nothing to follow while the UART's traffic is read
    QVERIFY(!live->isChecked());
    port->setCurrentIndex(2);
    QTest::mouseClick(live, Qt::LeftButton);
    QVERIFY(live->isChecked());
    form.findChild<QAction *>(u"MenuClose"_s)->trigger();
    QVERIFY(!live->isChecked());
    QVERIFY(window.boxes.shown().isEmpty());
}

QTEST_MAIN(TestIoPage)
#include "tst_iopage.moc"
