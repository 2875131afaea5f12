// The IP easy-config dialog driven as the operator drives it. On loopback, a simulated module
// answers in-process and the adapters come from a list the test gives; in a lab of the test's
// own, the dialog sees the PC side's real adapters and moves a tarnsim module by its MAC address.
#include "tformchangeipadd.h"
#include "tipform.h"

#include "loopbackmodule.h"
#include "protocol/texts.h"
#include "sim/peers.h"
#include "support/controls.h"
#include "support/hex.h"
#include "support/loopback.h"
#include "support/rootlab.h"
#include "support/scriptedprogram.h"
#include "support/windowlook.h"

#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QProcess>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUdpSocket>

#include <memory>

using namespace tarn;
using namespace tarn::test;
using namespace Qt::StringLiterals;
using config::TNetBoard;

namespace {

constexpr int ScanWaitMs = 10000;
const QString Title = u"Tarn-TCP"_s;
const QString UsedQuestion =
    u"Warning: This IP Address is already used in your network. Do you really want to change it?"_s;

protocol::Ipv4Bytes bytesOf(const QHostAddress &address)
{
    const quint32 value = address.toIPv4Address();
    return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
            static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

QString part(const QHostAddress &address, int index)
{
    return QString::number(bytesOf(address)[static_cast<std::size_t>(index)]);
}

TNetBoard board(const QString &description, const QString &address, const QString &mask, const QString &mac)
{
    return config::makeNetBoard(description, address, mask, mac);
}

// The window with its main window, scripted boxes, the general error handler, and the adapters
// the test gives (or the system's).
struct Dialog {
    ScriptedProgram program{Title};
    ScriptedMessageBoxes &boxes = program.boxes;
    config::TIPForm mainWindow{boxes, program.dialogs, [](const QString &, const QStringList &) {}};
    std::vector<TNetBoard> boards;
    config::TFormChangeIPAdd form;

    explicit Dialog(bool systemAdapters = false)
        : form(boxes, mainWindow,
               systemAdapters ? config::NetBoardSource(config::systemNetBoards)
                              : config::NetBoardSource([this] { return boards; }))
    {
    }

    template <typename T>
    T *child(const char *name) const
    {
        return findControl<T>(form, QLatin1String(name));
    }
    QTreeWidget *modules() const { return child<QTreeWidget>("ScanKorvanDevicesListV"); }
    QTreeWidget *adapters() const { return child<QTreeWidget>("ScanNetworkBoardListV"); }
    QString address() const { return findControl<QLineEdit>(mainWindow, u"EIPAdress"_s)->text(); }

    // The group boxes that show; one at a time.
    QString page() const
    {
        QStringList visible;
        for (const char *name : {"ScanDeviceGB", "ScanNetBoardGB", "ChangeIPAddDeviceGB"}) {
            if (child<QGroupBox>(name)->isVisible())
                visible << QLatin1String(name);
        }
        return visible.join(u',');
    }
    QStringList addressBoxes() const
    {
        return {child<QLineEdit>("IPAdd0_Edit")->text(), child<QLineEdit>("IPAdd1_Edit")->text(),
                child<QLineEdit>("IPAdd2_Edit")->text(), child<QLineEdit>("IPAdd3_Edit")->text()};
    }
    bool buttonsEnabled() const
    {
        return child<QPushButton>("BackB")->isEnabled() && child<QPushButton>("ChangeIPAddDeviceB")->isEnabled();
    }
    // "caption|sub-item|sub-item" of every row.
    static QStringList rows(const QTreeWidget *list)
    {
        QStringList all;
        for (int row = 0; row < list->topLevelItemCount(); ++row) {
            QStringList columns;
            for (int column = 0; column < list->columnCount(); ++column)
                columns << list->topLevelItem(row)->text(column);
            all << columns.join(u'|');
        }
        return all;
    }

    bool showAndScan()
    {
        QSignalSpy scanned(&form, &config::TFormChangeIPAdd::scanFinished);
        form.hide();
        form.show();
        return scanned.wait(ScanWaitMs);
    }
    static void clickRow(QTreeWidget *list, int row)
    {
        const QRect rect = list->visualItemRect(list->topLevelItem(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }
    void typeAddress(const QStringList &parts)
    {
        for (int i = 0; i < 4; ++i) {
            auto *edit = findControl<QLineEdit>(form, u"IPAdd%1_Edit"_s.arg(i));
            edit->clear();
            QTest::keyClicks(edit, parts[i]);
        }
    }
    void clickChange() { QTest::mouseClick(child<QPushButton>("ChangeIPAddDeviceB"), Qt::LeftButton); }
};

// The PC side of a lab with tarnsim modules on the LAN side. Only this thread moves into it; the
// destructor brings it back and takes the lab down, however the test ends.
class Lab {
public:
    explicit Lab(const QStringList &modules)
    {
        QStringList arguments;
        for (const QString &module : modules)
            arguments << u"--module"_s << module;
        m_inside = m_lab.up() && m_lab.startSim(arguments) && m_lab.enterPc();
    }
    Lab(const Lab &) = delete;
    Lab &operator=(const Lab &) = delete;

    bool ready() const { return m_inside; }

    // A second adapter on the PC side with an address and mask of its own, e.g. "10.20.0.1/16":
    // one end of a veth pair whose both ends stay in the PC's namespace.
    bool addSecondAdapter(const QString &addressWithPrefix)
    {
        const QString adapter = u"d%1"_s.arg(m_name);
        const QString peer = u"e%1"_s.arg(m_name);
        const QStringList pcSide{u"-n"_s, m_name + u"-pc"_s};
        const auto ip = [&](const QStringList &arguments) { return runProgram(u"ip"_s, pcSide + arguments) == 0; };
        return ip({u"link"_s, u"add"_s, adapter, u"type"_s, u"veth"_s, u"peer"_s, u"name"_s, peer})
            && ip({u"addr"_s, u"add"_s, addressWithPrefix, u"dev"_s, adapter})
            && ip({u"link"_s, u"set"_s, peer, u"up"_s}) && ip({u"link"_s, u"set"_s, adapter, u"up"_s});
    }

private:
    RootLab m_lab{QStringLiteral(TARN_NETLAB_PATH), u"ci"_s, QStringLiteral(TARN_SIM_PATH), WaitMs};
    const QString m_name = m_lab.name();
    bool m_inside = false;
};

} // namespace

class TestChangeIPAdd : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void showOpensTheModulePageBesideTheMainWindow();
    void oneAdapterGoesStraightToTheChangePage();
    void severalAdaptersAskWhichOne();
    void noAdapterIsExplainedOnTheAdapterPage();
    void backRescansWithTheAdaptersReadAtShow();
    void addressThatCannotBeSentIsRefused_data();
    void addressThatCannotBeSentIsRefused();
    void usedAddressAsksFirstAndSendsOnYes();
    void rescanAfterThePickKeepsIt();
    void labMovesAModuleByMac();
    void pagesWholeAndLegible_data();
    void pagesWholeAndLegible();
    void keyboardGoesThroughThePages();

private:
    // Shows the dialog against the module on loopbackAddress(1) and clicks that module.
    static void openOnModule(Dialog &dialog)
    {
        dialog.form.setScanDestination(loopbackAddress(1), protocol::DiscoveryPort);
        QVERIFY(dialog.showAndScan());
        QCOMPARE(dialog.modules()->topLevelItemCount(), 1);
        Dialog::clickRow(dialog.modules(), 0);
    }

    static TNetBoard ethernet()
    {
        return board(u"Ethernet"_s, u"192.168.16.1"_s, u"255.255.255.0"_s, u"52:54:00:12:34:56"_s);
    }
    static TNetBoard wireless()
    {
        return board(u"Wireless"_s, u"10.20.0.7"_s, u"255.255.0.0"_s, u"AA:BB:CC:DD:EE:FF:00:11"_s);
    }
};

void TestChangeIPAdd::showOpensTheModulePageBesideTheMainWindow()
{
    LoopbackModule module(loopbackAddress(1));
    Dialog dialog;
    dialog.mainWindow.move(100, 80);
    dialog.mainWindow.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog.mainWindow));
    dialog.form.setScanDestination(loopbackAddress(1), protocol::DiscoveryPort);
    QVERIFY(dialog.showAndScan());

    QCOMPARE(dialog.form.windowTitle(), u"Change IP Address"_s);
    QCOMPARE(dialog.form.geometry().topLeft(), dialog.mainWindow.geometry().topLeft() + QPoint(10, 40));
    QCOMPARE(dialog.page(), u"ScanDeviceGB"_s);
    QCOMPARE(dialog.child<QGroupBox>("ScanDeviceGB")->title(), u"Scan Korvan device"_s);
    QCOMPARE(dialog.child<QGroupBox>("ScanNetBoardGB")->title(), u"Network board on your PC"_s);
    QCOMPARE(dialog.child<QGroupBox>("ChangeIPAddDeviceGB")->title(), u"Change device IP address"_s);
    for (const auto &[list, headers] :
         {std::pair{dialog.modules(), QStringList{u"MAC Address|120"_s, u"IP Address|105"_s, u"Name|200"_s}},
          std::pair{dialog.adapters(), QStringList{u"Description|200"_s, u"IP Address|105"_s, u"MAC Address|120"_s}}}) {
        QStringList shown;
        for (int column = 0; column < list->columnCount(); ++column)
            shown << list->headerItem()->text(column) + u"|%1"_s.arg(list->header()->sectionSize(column));
        QCOMPARE(shown, headers);
    }
    QCOMPARE(Dialog::rows(dialog.modules()),
             QStringList{u"00-0A-1B-00-00-01|"_s + loopbackAddress(1).toString() + u"|Loop"_s});
    // The list has the keyboard, with no row current (and so no focus frame) until a key moves.
    QVERIFY(QTest::qWaitForWindowActive(&dialog.form));
    QTRY_VERIFY(dialog.modules()->hasFocus());
    QVERIFY(!dialog.modules()->currentItem());
    QTest::keyClick(dialog.modules(), Qt::Key_Down);
    QCOMPARE(dialog.modules()->currentItem(), dialog.modules()->topLevelItem(0));
    QVERIFY(dialog.boxes.shown().isEmpty());

    // Shown again, it opens where it opened the first time.
    const QRect first = dialog.form.geometry();
    QVERIFY(dialog.showAndScan());
    QCOMPARE(dialog.form.geometry(), first);
    QCOMPARE(dialog.form.geometry().topLeft(), dialog.mainWindow.geometry().topLeft() + QPoint(10, 40));
}

void TestChangeIPAdd::oneAdapterGoesStraightToTheChangePage()
{
    LoopbackModule module(loopbackAddress(1));
    Dialog dialog;
    dialog.boards = {ethernet()};
    openOnModule(dialog);

    QCOMPARE(dialog.page(), u"ChangeIPAddDeviceGB"_s);
    QCOMPARE(dialog.addressBoxes(), (QStringList{u"192"_s, u"168"_s, u"16"_s, u"?"_s}));
    QCOMPARE(dialog.child<QLabel>("MACAddress_Label")->text(), u"00-0A-1B-00-00-01"_s);
    QCOMPARE(dialog.adapters()->selectedItems().size(), 1);
    QCOMPARE(Dialog::rows(dialog.adapters()), QStringList{u"Ethernet|192.168.16.1|52-54-00-12-34-56"_s});
}

// The adapters show in order of description, a hardware address by its first six bytes.
void TestChangeIPAdd::severalAdaptersAskWhichOne()
{
    LoopbackModule module(loopbackAddress(1));
    Dialog dialog;
    dialog.boards = {wireless(), ethernet()};
    openOnModule(dialog);

    QCOMPARE(dialog.page(), u"ScanNetBoardGB"_s);
    QCOMPARE(Dialog::rows(dialog.adapters()),
             (QStringList{u"Ethernet|192.168.16.1|52-54-00-12-34-56"_s, u"Wireless|10.20.0.7|AA-BB-CC-DD-EE-FF"_s}));
    QVERIFY(!dialog.child<QLabel>("NoNetBoardLabel")->isVisible());
    Dialog::clickRow(dialog.adapters(), 1);
    QCOMPARE(dialog.page(), u"ChangeIPAddDeviceGB"_s);
    QCOMPARE(dialog.addressBoxes(), (QStringList{u"10"_s, u"20"_s, u"0"_s, u"?"_s}));
}

void TestChangeIPAdd::noAdapterIsExplainedOnTheAdapterPage()
{
    LoopbackModule module(loopbackAddress(1));
    Dialog dialog;
    openOnModule(dialog);

    QCOMPARE(dialog.page(), u"ScanNetBoardGB"_s);
    QCOMPARE(dialog.adapters()->topLevelItemCount(), 0);
    QVERIFY(dialog.child<QLabel>("NoNetBoardLabel")->isVisible());
    // A click in the empty list leads nowhere.
    QTest::mouseClick(dialog.adapters()->viewport(), Qt::LeftButton, {}, QPoint(20, 20));
    QCOMPARE(dialog.page(), u"ScanNetBoardGB"_s);
}

void TestChangeIPAdd::backRescansWithTheAdaptersReadAtShow()
{
    LoopbackModule module(loopbackAddress(1));
    Dialog dialog;
    dialog.boards = {ethernet()};
    openOnModule(dialog);
    QCOMPARE(dialog.page(), u"ChangeIPAddDeviceGB"_s);

    // A second adapter appears: Back does not see it, the next show does.
    dialog.boards.push_back(wireless());
    QSignalSpy scanned(&dialog.form, &config::TFormChangeIPAdd::scanFinished);
    QTest::mouseClick(dialog.child<QPushButton>("BackB"), Qt::LeftButton);
    QCOMPARE(dialog.page(), u"ScanDeviceGB"_s);
    QVERIFY(scanned.wait(ScanWaitMs));
    QCOMPARE(dialog.modules()->topLevelItemCount(), 1);
    QCOMPARE(dialog.adapters()->topLevelItemCount(), 1);

    QVERIFY(dialog.showAndScan());
    QCOMPARE(dialog.adapters()->topLevelItemCount(), 2);
    Dialog::clickRow(dialog.modules(), 0);
    QCOMPARE(dialog.page(), u"ScanNetBoardGB"_s);
}

void TestChangeIPAdd::addressThatCannotBeSentIsRefused_data()
{
    QTest::addColumn<QStringList>("typed");
    QTest::addColumn<QStringList>("shown");

    QTest::newRow("question-mark-left") << QStringList{u"192"_s, u"168"_s, u"16"_s, u"?"_s} << QStringList{};
    QTest::newRow("not-a-number") << QStringList{u"192"_s, u"1x8"_s, u"16"_s, u"50"_s}
                                  << QStringList{Title + u": '1x8' is not a valid integer value"_s};
    QTest::newRow("out-of-range") << QStringList{u"192"_s, u"168"_s, u"256"_s, u"50"_s} << QStringList{};
}

// Nothing is pinged or sent, the buttons stay enabled and the page keeps what was typed.
void TestChangeIPAdd::addressThatCannotBeSentIsRefused()
{
    QFETCH(QStringList, typed);
    QFETCH(QStringList, shown);
    LoopbackModule module(loopbackAddress(1));
    Dialog dialog;
    dialog.boards = {ethernet()};
    openOnModule(dialog);
    const QString before = dialog.address();

    dialog.typeAddress(typed);
    dialog.clickChange();
    QVERIFY(!dialog.form.isBusy());
    QCOMPARE(dialog.boxes.shownTexts(), shown);
    QVERIFY(dialog.buttonsEnabled());
    QCOMPARE(dialog.page(), u"ChangeIPAddDeviceGB"_s);
    QCOMPARE(dialog.addressBoxes(), typed);
    QCOMPARE(dialog.address(), before);
    QVERIFY(module.changeFrames.isEmpty());
}

// Every loopback address answers a ping, so the new one counts as used. A leading zero stays in
// the address the main window gets.
void TestChangeIPAdd::usedAddressAsksFirstAndSendsOnYes()
{
    LoopbackModule module(loopbackAddress(1));
    Dialog dialog;
    const QHostAddress adapter = loopbackAddress(200);
    dialog.boards = {board(u"Loop adapter"_s, adapter.toString(), u"255.255.0.0"_s, u"52:54:00:12:34:56"_s)};
    openOnModule(dialog);
    const QStringList typed{u"127"_s, part(adapter, 1), part(adapter, 2), u"07"_s};
    QCOMPARE(dialog.addressBoxes(), (QStringList{typed[0], typed[1], typed[2], u"?"_s}));
    const QString before = dialog.address();

    dialog.typeAddress(typed);
    dialog.boxes.queueAnswer(false);
    dialog.clickChange();
    QVERIFY(!dialog.buttonsEnabled()); // while the ping runs
    QTRY_VERIFY_WITH_TIMEOUT(dialog.buttonsEnabled(), ScanWaitMs);
    QCOMPARE(dialog.boxes.shownTexts(), QStringList{UsedQuestion});
    QCOMPARE(dialog.boxes.shown().front().icon, common::MessageIcon::Warning);
    QVERIFY(dialog.boxes.shown().front().defaultNo); // an address in use is taken only by a click on Yes
    QCOMPARE(dialog.page(), u"ChangeIPAddDeviceGB"_s);
    QCOMPARE(dialog.addressBoxes(), typed);
    QCOMPARE(dialog.address(), before);
    QVERIFY(!dialog.form.isBusy());
    QVERIFY(module.changeFrames.isEmpty());
    // Declined: the focus is on the address's last part, ready for another, not on its first.
    auto *lastPart = dialog.child<QLineEdit>("IPAdd3_Edit");
    QCOMPARE(dialog.form.focusWidget(), lastPart);
    QCOMPARE(lastPart->selectedText(), typed[3]);

    dialog.boxes.clear();
    dialog.boxes.queueAnswer(true);
    QSignalSpy scanned(&dialog.form, &config::TFormChangeIPAdd::scanFinished);
    dialog.clickChange();
    QVERIFY(scanned.wait(ScanWaitMs));
    QCOMPARE(dialog.boxes.shownTexts(), QStringList{UsedQuestion});
    QCOMPARE(module.changeFrames.size(), 1);
    // 00 2A, id 1, length 14, the module's MAC, the new address, the adapter's mask.
    const protocol::Ipv4Bytes adapterBytes = bytesOf(adapter);
    const QString middle = hexText(protocol::Bytes{adapterBytes[1], adapterBytes[2]});
    QCOMPARE(module.changeFrames.front().left(59),
             u"00 2A 00 01 00 0E 00 0A 1B 00 00 01 7F "_s + middle + u" 07 FF FF 00 00"_s);
    QCOMPARE(dialog.address(), typed.join(u'.'));
    QVERIFY(dialog.buttonsEnabled());
    QCOMPARE(dialog.page(), u"ScanDeviceGB"_s);
}

// A second "Scan" while a scan still listens is followed by a rescan that empties the list; the
// module picked in between stays picked, and the change goes to its MAC address.
void TestChangeIPAdd::rescanAfterThePickKeepsIt()
{
    LoopbackModule module(loopbackAddress(1));
    Dialog dialog;
    const QHostAddress adapter = loopbackAddress(200);
    dialog.boards = {board(u"Loop adapter"_s, adapter.toString(), u"255.255.0.0"_s, u"52:54:00:12:34:56"_s),
                     wireless()};
    dialog.form.setScanDestination(loopbackAddress(1), protocol::DiscoveryPort);
    QSignalSpy scanned(&dialog.form, &config::TFormChangeIPAdd::scanFinished);
    bool pickedWhileScanning = false;
    // Just after the first scan's row came, while it still listens.
    QMetaObject::Connection firstRow;
    firstRow = connect(dialog.modules()->model(), &QAbstractItemModel::rowsInserted, this, [&] {
        disconnect(firstRow);
        QTimer::singleShot(0, this, [&] {
            pickedWhileScanning = dialog.form.isBusy() && scanned.isEmpty();
            QTest::mouseClick(dialog.child<QPushButton>("ScanB"), Qt::LeftButton);
            Dialog::clickRow(dialog.modules(), 0);
        });
    });
    dialog.form.show();
    QVERIFY(QTest::qWaitFor([&] { return scanned.size() == 2; }, ScanWaitMs));
    QVERIFY(pickedWhileScanning);
    QCOMPARE(dialog.page(), u"ScanNetBoardGB"_s);
    QCOMPARE(dialog.modules()->topLevelItemCount(), 1); // the rescan's row, not the one picked

    Dialog::clickRow(dialog.adapters(), 0);
    QCOMPARE(dialog.page(), u"ChangeIPAddDeviceGB"_s);
    QCOMPARE(dialog.child<QLabel>("MACAddress_Label")->text(), u"00-0A-1B-00-00-01"_s);
    const QStringList typed{u"127"_s, part(adapter, 1), part(adapter, 2), u"9"_s};
    QCOMPARE(dialog.addressBoxes(), (QStringList{typed[0], typed[1], typed[2], u"?"_s}));
    dialog.typeAddress(typed);
    dialog.boxes.queueAnswer(true); // a loopback address answers the ping
    dialog.clickChange();
    QVERIFY(QTest::qWaitFor([&] { return scanned.size() == 3; }, ScanWaitMs));
    QCOMPARE(module.changeFrames.size(), 1);
    QCOMPARE(module.changeFrames.front().left(35), u"00 2A 00 01 00 0E 00 0A 1B 00 00 01"_s);
    QCOMPARE(dialog.address(), typed.join(u'.'));
}

// The PC side of a lab: one adapter, then a second one on 10.20.0.0/16; a module moved to a free
// address with that adapter's mask answers the rescan from there.
void TestChangeIPAdd::labMovesAModuleByMac()
{
    TARN_SKIP_WITHOUT_LAB();
    Lab lab({u"ip=192.168.16.100,mac=00-0A-1B-00-00-01,name=Mover"_s,
             u"ip=192.168.16.101,mac=00-0A-1B-00-00-02,name=Stayer"_s});
    QVERIFY(lab.ready());
    // The PC hears its own broadcasts on the module port: the change datagrams as they leave.
    QUdpSocket wire;
    QVERIFY(wire.bind(QHostAddress::AnyIPv4, protocol::DiscoveryPort));
    QStringList changeDatagrams;
    connect(&wire, &QUdpSocket::readyRead, &wire, [&] {
        while (wire.hasPendingDatagrams()) {
            const QByteArray bytes = wire.receiveDatagram().data();
            if (bytes.size() > 1 && bytes[1] == 0x2A)
                changeDatagrams << hexText(protocol::Bytes(bytes.begin(), bytes.end()));
        }
    });

    Dialog dialog(true);
    QVERIFY(dialog.showAndScan());
    QCOMPARE(Dialog::rows(dialog.modules()),
             (QStringList{u"00-0A-1B-00-00-01|192.168.16.100|Mover"_s, u"00-0A-1B-00-00-02|192.168.16.101|Stayer"_s}));
    QCOMPARE(dialog.adapters()->topLevelItemCount(), 1);
    Dialog::clickRow(dialog.modules(), 0);
    QCOMPARE(dialog.page(), u"ChangeIPAddDeviceGB"_s);
    QCOMPARE(dialog.addressBoxes(), (QStringList{u"192"_s, u"168"_s, u"16"_s, u"?"_s}));

    QVERIFY(lab.addSecondAdapter(u"10.20.0.1/16"_s));
    QVERIFY(dialog.showAndScan());
    QCOMPARE(dialog.adapters()->topLevelItemCount(), 2);
    Dialog::clickRow(dialog.modules(), 0);
    QCOMPARE(dialog.page(), u"ScanNetBoardGB"_s);
    const QList<QTreeWidgetItem *> second = dialog.adapters()->findItems(u"10.20.0.1"_s, Qt::MatchExactly, 1);
    QCOMPARE(second.size(), 1);
    Dialog::clickRow(dialog.adapters(), dialog.adapters()->indexOfTopLevelItem(second.front()));
    QCOMPARE(dialog.addressBoxes(), (QStringList{u"10"_s, u"20"_s, u"0"_s, u"?"_s}));

    // The other module's address answers the ping: No sends nothing.
    dialog.typeAddress({u"192"_s, u"168"_s, u"16"_s, u"101"_s});
    dialog.boxes.queueAnswer(false);
    dialog.clickChange();
    QTRY_VERIFY_WITH_TIMEOUT(dialog.buttonsEnabled(), ScanWaitMs);
    QCOMPARE(dialog.boxes.shownTexts(), QStringList{UsedQuestion});

    // A free address goes without a question, with the chosen adapter's mask.
    dialog.boxes.clear();
    dialog.typeAddress({u"192"_s, u"168"_s, u"16"_s, u"60"_s});
    QSignalSpy scanned(&dialog.form, &config::TFormChangeIPAdd::scanFinished);
    dialog.clickChange();
    QVERIFY(scanned.wait(ScanWaitMs));
    QVERIFY(dialog.boxes.shownTexts().isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(changeDatagrams.size(), 1, WaitMs);
    QCOMPARE(changeDatagrams.front().left(59), u"00 2A 00 01 00 0E 00 0A 1B 00 00 01 C0 A8 10 3C FF FF 00 00"_s);
    QCOMPARE(dialog.address(), u"192.168.16.60"_s);
    QCOMPARE(Dialog::rows(dialog.modules()),
             (QStringList{u"00-0A-1B-00-00-01|192.168.16.60|Mover"_s, u"00-0A-1B-00-00-02|192.168.16.101|Stayer"_s}));
}

void TestChangeIPAdd::pagesWholeAndLegible_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

// Every text of every page whole ("Device MAC address:" was cut), the Scan button inside its
// group, the red warning legible on the palette's background.
void TestChangeIPAdd::pagesWholeAndLegible()
{
    QFETCH(bool, dark);
    const PaletteScope palette(dark);
    LoopbackModule module(loopbackAddress(1));
    Dialog dialog;
    dialog.boards = {ethernet(), wireless()};
    dialog.form.setScanDestination(loopbackAddress(1), protocol::DiscoveryPort);
    QVERIFY(dialog.showAndScan());
    QVERIFY(QTest::qWaitForWindowExposed(&dialog.form));
    QCOMPARE(dialog.form.minimumSize(), dialog.form.maximumSize());
    QVERIFY(dialog.form.width() >= 455 && dialog.form.height() >= 174);
    QVERIFY(!dialog.form.windowFlags().testFlag(Qt::WindowMaximizeButtonHint));

    const auto *group = dialog.child<QGroupBox>("ScanDeviceGB");
    const QRect scan = dialog.child<QPushButton>("ScanB")->geometry();
    QVERIFY2(group->contentsRect().contains(scan), "the Scan button leaves its group");
    QVERIFY2(clippedTexts(*group).isEmpty(), qPrintable(clippedTexts(*group).join(u", ")));
    const QTreeWidget *list = dialog.modules();
    const int columnsEnd = list->header()->sectionPosition(2) + list->header()->sectionSize(2);
    QVERIFY(columnsEnd + list->style()->pixelMetric(QStyle::PM_ScrollBarExtent) <= list->viewport()->width()
            || (list->verticalScrollBar()->isVisible() && columnsEnd <= list->viewport()->width()));

    Dialog::clickRow(dialog.modules(), 0);
    QCOMPARE(dialog.page(), u"ScanNetBoardGB"_s);
    const auto *boards = dialog.child<QGroupBox>("ScanNetBoardGB");
    QVERIFY2(clippedTexts(*boards).isEmpty(), qPrintable(clippedTexts(*boards).join(u", ")));

    Dialog::clickRow(dialog.adapters(), 0);
    QCOMPARE(dialog.page(), u"ChangeIPAddDeviceGB"_s);
    const auto *change = dialog.child<QGroupBox>("ChangeIPAddDeviceGB");
    QVERIFY2(clippedTexts(*change).isEmpty(), qPrintable(clippedTexts(*change).join(u", ")));
    for (const char *name : {"Label3", "Label4", "Label5", "Label6"}) {
        const QColor red = dialog.child<QLabel>(name)->palette().color(QPalette::WindowText);
        QVERIFY(red.red() > 2 * red.green() && red.red() > 2 * red.blue());
        QVERIFY2(lightnessDistance(red, dialog.form.palette().color(QPalette::Window)) >= 60, name);
        QVERIFY(dialog.child<QLabel>(name)->styleSheet().isEmpty());
    }
}

// Each page opens with the keyboard in its list or in the box still to be filled; Return and
// Space pick from the lists.
void TestChangeIPAdd::keyboardGoesThroughThePages()
{
    LoopbackModule module(loopbackAddress(1));
    Dialog dialog;
    dialog.boards = {ethernet(), wireless()};
    dialog.form.setScanDestination(loopbackAddress(1), protocol::DiscoveryPort);
    QVERIFY(dialog.showAndScan());
    QApplication::setActiveWindow(&dialog.form);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(dialog.modules()));

    QTest::keyClick(dialog.modules(), Qt::Key_Down);
    QTest::keyClick(dialog.modules(), Qt::Key_Return);
    QCOMPARE(dialog.page(), u"ScanNetBoardGB"_s);
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(dialog.adapters()));

    // The first adapter has the focus, selected: Space picks it.
    QVERIFY(dialog.adapters()->topLevelItem(0)->isSelected());
    QTest::keyClick(dialog.adapters(), Qt::Key_Space);
    QCOMPARE(dialog.page(), u"ChangeIPAddDeviceGB"_s);
    auto *last = dialog.child<QLineEdit>("IPAdd3_Edit");
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(last));
    // The adapter listed first is Ethernet; typing replaces the "?".
    QTest::keyClicks(last, u"50"_s);
    QCOMPARE(dialog.addressBoxes(), (QStringList{u"192"_s, u"168"_s, u"16"_s, u"50"_s}));
}

QTEST_MAIN(TestChangeIPAdd)
#include "tst_changeipadd.moc"
