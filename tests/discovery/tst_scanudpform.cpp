// The scan dialog driven as the operator drives it, against simulated modules run in-process on
// loopback addresses of their own; one test takes the real broadcast inside a lab.
#include "discovery/ui/tscanudpform.h"
#include "protocol/texts.h"
#include "sim/core/module.h"
#include "sim/peers.h"
#include "sim/simmodule.h"
#include "support/controls.h"
#include "support/loopback.h"
#include "support/rootlab.h"
#include "support/scriptedprogram.h"
#include "support/simulatedmodules.h"

#include "privatenetwork.h"
#include <QHeaderView>
#include <QLabel>
#include <QNetworkDatagram>
#include <QPushButton>

#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUdpSocket>

#include <map>
#include <memory>

using namespace tarn;
using namespace tarn::test;
using discovery::ScanVariant;
using discovery::TModule;

namespace {

// An upper limit: qWaitFor returns as soon as its condition holds, so a passing test does not wait
// this long.
constexpr int ScanWaitMs = 10000;

struct ModuleSetup {
    // The number loopbackAddress and loopbackBytes turn into an address. Modules and relays in
    // this file use different numbers.
    int host;
    // Major in the high 16 bits, minor in the low ones: 0x00010003 is shown as "1.3".
    std::uint32_t deviceType;
    // Split like the type, with a signed major: 0xFFFF0002 is shown as "-1.2".
    std::uint32_t version;
    // The last byte of the MAC. The other five are the same for all modules here, so this one
    // alone decides the order of the rows.
    std::uint8_t macEnd;
    std::string name;
};

// Simulated modules on loopback, every port chosen by the system, and a socket in front of them
// that stands for the broadcast: each request it gets goes to the modules in the order given
// (an index may repeat: that module answers twice), and each answers from its own address.
class LoopbackLan : public QObject {
public:
    LoopbackLan(const std::vector<ModuleSetup> &setups, int relayHost, const QStringList &faults = {})
    {
        sim::SimOptions options = inProcessOptions(sim::Ports{0, 0, 0, 0, 0});
        [&] { QVERIFY(addFaults(options.faults, faults)); }();
        for (const ModuleSetup &setup : setups) {
            sim::ModuleConfig config = moduleAt(loopbackAddress(setup.host), options.modules.size());
            config.deviceType = setup.deviceType;
            config.firmwareVersion = setup.version;
            config.mac = {0x00, 0x0A, 0x1B, 0x00, 0x00, setup.macEnd};
            config.name = setup.name;
            options.modules.push_back(config);
        }
        m_simulator = startSimulator(options);
        [&] { QVERIFY(m_simulator); }();
        [&] { QVERIFY(m_relay.bind(loopbackAddress(relayHost), 0)); }();
        for (std::size_t i = 0; i < setups.size(); ++i)
            m_order.push_back(i);
        connect(&m_relay, &QUdpSocket::readyRead, this, &LoopbackLan::forward);
    }

    // Indices into the setups, each below their number. A module that is left out does not answer:
    // {0} silences all but the first.
    void setAnswerOrder(std::vector<std::size_t> order) { m_order = std::move(order); }
    // That module answers this many milliseconds after the request came.
    void setAnswerDelay(std::size_t index, int milliseconds) { m_delays[index] = milliseconds; }
    // The port is known only once the constructor has bound the relay; pass both to
    // setScanDestination before showing the form.
    QHostAddress address() const { return m_relay.localAddress(); }
    quint16 port() const { return m_relay.localPort(); }
    // Counts the datagrams that reached the relay, not the answers: one scan answered by three
    // modules adds 1.
    int requests() const { return m_requests; }

private:
    void forward()
    {
        // One readyRead may stand for several datagrams, so the queue is emptied before returning.
        while (m_relay.hasPendingDatagrams()) {
            const QNetworkDatagram request = m_relay.receiveDatagram();
            ++m_requests;
            // Kept in a variable because the ByteView below points into it and does not own the
            // bytes.
            const QByteArray bytes = request.data();
            const auto frames = sim::Module::cutDatagram(protocol::ByteView(
                reinterpret_cast<const std::uint8_t *>(bytes.constData()), static_cast<std::size_t>(bytes.size())));
            // The modules are given the dialog's own socket as the sender, so their answers go
            // straight to it and not back through the relay.
            const QHostAddress sender = request.senderAddress();
            const auto port = static_cast<quint16>(request.senderPort());
            for (const std::size_t index : m_order) {
                sim::SimModule *module = m_simulator->modules()[index];
                // The shot has `this` as its context, so one still pending when the LAN is
                // destroyed is dropped and the module pointer is not used after the simulator has
                // gone. Frames, sender and port are copied, as the loop's variables no longer
                // exist when it fires.
                if (const auto delay = m_delays.find(index); delay != m_delays.end())
                    QTimer::singleShot(delay->second, this, [module, frames, sender, port] {
                        module->handleDatagram(frames, sender, port);
                    });
                else
                    module->handleDatagram(frames, sender, port);
            }
        }
    }

    // Owns the modules that forward() and its delayed shots reach through plain pointers.
    std::unique_ptr<sim::Simulator> m_simulator;
    QUdpSocket m_relay;
    std::vector<std::size_t> m_order;
    // An index without an entry is answered within forward() itself, with no timer.
    std::map<std::size_t, int> m_delays;
    int m_requests = 0;
};

// Boxes an operator reads for a while: the next `slow` of them keep their own event loop running
// for `openMs` before they are dismissed, as a modal box does.
class SlowBoxes final : public common::MessageBoxes {
public:
    explicit SlowBoxes(ScriptedMessageBoxes &boxes)
        : m_boxes(boxes)
    {
    }

    void inform(QWidget *parent, const QString &caption, const QString &text, common::MessageIcon icon) override
    {
        // The box is recorded before the wait, so it already counts as shown while it is open.
        m_boxes.inform(parent, caption, text, icon);
        if (slow > 0) {
            // Counted down before the wait: qWait runs the event loop, and a box shown from within
            // it must not see the old count.
            --slow;
            QTest::qWait(openMs);
        }
    }
    bool askYesNo(QWidget *parent, const QString &caption, const QString &text, common::MessageIcon icon) override
    {
        // Questions are passed on without a wait and do not use up `slow`.
        return m_boxes.askYesNo(parent, caption, text, icon);
    }

    // Zero, the initial value, makes this class a plain pass-through to the scripted boxes.
    int slow = 0;
    int openMs = 0;

private:
    ScriptedMessageBoxes &m_boxes;
};

// A dialog of either program, with scripted boxes, the general error handler and a record of the
// modules handed over.
struct Dialog {
    // The order of the members matters: boxes refers into program and slowBoxes to boxes. The form
    // uses slowBoxes, picks and mainWindow, so it comes last: built after them and destroyed
    // before them.
    ScriptedProgram program;
    ScriptedMessageBoxes &boxes = program.boxes;
    SlowBoxes slowBoxes{boxes};
    QList<TModule> picks;
    QWidget mainWindow;
    discovery::TScanUDPForm form;

    explicit Dialog(ScanVariant variant)
        : form(
            variant, slowBoxes, [this](const TModule &module) { picks.append(module); }, &mainWindow)
    {
    }

    // Looks a control up by its object name, so the names used in these tests must match those the
    // form gives its controls.
    template <typename T>
    T *child(const char *name)
    {
        return findControl<T>(form, QString::fromLatin1(name));
    }
    QTreeWidget *list() { return child<QTreeWidget>("DeviceListV"); }
    QString state() { return child<QLabel>("StateUDPLabel")->text(); }

    // "MAC | IP | type | version | name" of every row, top to bottom.
    QStringList rows()
    {
        QStringList texts;
        for (int row = 0; row < list()->topLevelItemCount(); ++row) {
            const QTreeWidgetItem *item = list()->topLevelItem(row);
            QStringList columns;
            for (int column = 0; column < 5; ++column)
                columns.append(item->text(column));
            texts.append(columns.join(QStringLiteral(" | ")));
        }
        return texts;
    }

    // The destination has to be set first, because showing the form starts the scan.
    bool showAndScan(const LoopbackLan &lan)
    {
        form.setScanDestination(lan.address(), lan.port());
        form.show();
        return waitForEnd();
    }
    bool waitForEnd()
    {
        // Not scanning is not enough: a form that has yet to scan shows "----". The label tells a
        // scan that has ended from one that never began.
        return QTest::qWaitFor([this] { return !form.isScanning() && state() == QStringLiteral("Scan finished"); },
                               ScanWaitMs);
    }
    void clickRow(int row)
    {
        QTreeWidget *view = list();
        // visualItemRect is in the viewport's coordinates, so the click goes to the viewport and
        // not to the tree widget. The row must exist, since topLevelItem gives null outside the
        // range.
        const QRect rect = view->visualItemRect(view->topLevelItem(row));
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, rect.center());
    }
};

// The expected text of one line, in the same format as Dialog::rows, so the two can be compared
// directly.
QString row(const QHostAddress &address, const char *mac, const char *type, const char *version, const char *name)
{
    return QStringList{QString::fromLatin1(mac), address.toString(), QString::fromLatin1(type),
                       QString::fromLatin1(version), QString::fromLatin1(name)}
        .join(QStringLiteral(" | "));
}

} // namespace

class TestScanUDPForm : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void windowOfEachProgram_data();
    void windowOfEachProgram();
    void rowsInMacOrderWhateverTheReplyOrder_data();
    void rowsInMacOrderWhateverTheReplyOrder();
    void statesAndRowsAsRepliesCome();
    void replyFaults_data();
    void replyFaults();
    void unknownVariableShowsTheBoxAndKeepsTheRow();
    void answersWhileTheBoxIsOpenAreNotLost();
    void controllerRefusesAnUnsupportedType();
    void controllerHandsOverASupportedType();
    void upgraderTakesAnyTypeWithItsRawValues();
    void clickOutsideTheRowsDoesNothing();
    void keysAndDoubleClickPickOnce_data();
    void keysAndDoubleClickPickOnce();
    void nameColumnWithinTheList_data();
    void nameColumnWithinTheList();
    void nameReadAsTarnctlReadsIt();
    void secondScanWhileOneRunsStartsNone();
    void sendFailureIsReportedAndTheScanEnds();
    void labBroadcastFindsThreeModules();
};

void TestScanUDPForm::windowOfEachProgram_data()
{
    QTest::addColumn<ScanVariant>("variant");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QSize>("clientSize");
    // The name column is the one width that differs between the two programs.
    QTest::addColumn<int>("nameWidth");
    QTest::newRow("controller") << ScanVariant::Controller << QStringLiteral("Scan devices") << QSize(443, 232) << 120;
    QTest::newRow("upgrader") << ScanVariant::Upgrader << QStringLiteral("TarnFlasher - Scan devices")
                              << QSize(532, 273) << 200;
}

void TestScanUDPForm::windowOfEachProgram()
{
    QFETCH(ScanVariant, variant);
    QFETCH(QString, caption);
    QFETCH(QSize, clientSize);
    QFETCH(int, nameWidth);
    // Never shown in this test, so no scan starts and both labels below still read "----".
    Dialog dialog(variant);
    QCOMPARE(dialog.form.windowTitle(), caption);
    // Fixed, at its nominal size or as much larger as its fonts need.
    QCOMPARE(dialog.form.minimumSize(), dialog.form.maximumSize());
    QVERIFY(dialog.form.width() >= clientSize.width());
    QVERIFY(dialog.form.height() >= clientSize.height());
    QCOMPARE(dialog.child<QLabel>("Label2")->text(), QStringLiteral("IP Scan address: "));
    QCOMPARE(dialog.child<QLabel>("IPScanLabel")->text(), QStringLiteral("----"));
    QCOMPARE(dialog.child<QLabel>("Label3")->text(), QStringLiteral("State UDP :"));
    QCOMPARE(dialog.state(), QStringLiteral("----"));
    QCOMPARE(dialog.child<QPushButton>("ScanB")->text(), QStringLiteral("Scan"));
    QCOMPARE(dialog.child<QLabel>("Label1")->text(), QStringLiteral("List of connected devices:"));

    QTreeWidget *list = dialog.list();
    QStringList headers;
    QList<int> widths;
    for (int column = 0; column < list->columnCount(); ++column) {
        headers.append(list->headerItem()->text(column));
        widths.append(list->header()->sectionSize(column));
    }
    QCOMPARE(headers,
             (QStringList{QStringLiteral("MAC Address"), QStringLiteral("IP Address"), QStringLiteral("Type"),
                          QStringLiteral("Version"), QStringLiteral("Name")}));
    QCOMPARE(widths, (QList<int>{120, 100, 40, 50, nameWidth}));
    // The rows come in MAC order although the widget's own sorting is off, and a click on a header
    // cannot change that order.
    QVERIFY(!list->isSortingEnabled());
    QVERIFY(!list->header()->sectionsClickable());
    QCOMPARE(list->selectionBehavior(), QAbstractItemView::SelectRows);
}

void TestScanUDPForm::rowsInMacOrderWhateverTheReplyOrder_data()
{
    QTest::addColumn<std::vector<std::size_t>>("order");
    QTest::newRow("address-order") << std::vector<std::size_t>{0, 1, 2};
    QTest::newRow("reversed") << std::vector<std::size_t>{2, 1, 0};
    // Module 1 answers first and again last, so its two rows have to meet although other answers
    // came between them.
    QTest::newRow("one-twice") << std::vector<std::size_t>{1, 0, 2, 1};
}

void TestScanUDPForm::rowsInMacOrderWhateverTheReplyOrder()
{
    QFETCH(std::vector<std::size_t>, order);
    // MAC order is neither address order nor the order of the answers; "0A" sorts before "B0"
    // byte-wise, and the negative major of a version is shown signed.
    LoopbackLan lan({{11, 0x00010003, 0x00010009, 0xB0, "Board"},
                     {12, 0x00080000, 0xFFFF0002, 0x0A, "Box"},
                     {13, 0x00010001, 0x0001000A, 0x7F, "ABCDEFGH"}},
                    19);
    lan.setAnswerOrder(order);
    Dialog dialog(ScanVariant::Controller);
    QVERIFY(dialog.showAndScan(lan));

    // By last MAC byte: 0A, 7F, B0. The texts come from the numbers above: 0x00080000 is "8.0",
    // 0xFFFF0002 is "-1.2" and 0x0001000A is "1.10".
    QStringList expected{row(loopbackAddress(12), "00-0A-1B-00-00-0A", "8.0", "-1.2", "Box"),
                         row(loopbackAddress(13), "00-0A-1B-00-00-7F", "1.1", "1.10", "ABCDEFGH"),
                         row(loopbackAddress(11), "00-0A-1B-00-00-B0", "1.3", "1.9", "Board")};
    // Four answers occur in the "one-twice" case alone. Module 1 is "Box", the first expected row,
    // so its copy belongs right after it.
    if (order.size() == 4)
        expected.insert(1, expected[0]); // rows are not de-duplicated
    QCOMPARE(dialog.rows(), expected);
    QCOMPARE(dialog.child<QLabel>("IPScanLabel")->text(), lan.address().toString());
    QVERIFY(dialog.boxes.shown().isEmpty());
}

// "Start scanning..." at once, "Data Received" for each answer as its row comes, then
// "Scan finished"; every scan starts from an empty list.
void TestScanUDPForm::statesAndRowsAsRepliesCome()
{
    LoopbackLan lan({{21, 0x00010002, 0x00010003, 0x02, "First"}, {22, 0x00010003, 0x00010003, 0x01, "Second"}}, 29);
    Dialog dialog(ScanVariant::Controller);
    QStringList statesAtEachRow;
    // The signal comes while the row is being inserted, so this catches the label at that moment:
    // "Data Received" must be set before the row goes in.
    connect(dialog.list()->model(), &QAbstractItemModel::rowsInserted, this,
            [&] { statesAtEachRow.append(dialog.state()); });
    dialog.form.setScanDestination(lan.address(), lan.port());
    dialog.form.show();
    // No event loop has run since show(), so the scan must have started within that call.
    QCOMPARE(dialog.state(), QStringLiteral("Start scanning..."));
    QVERIFY(dialog.form.isScanning());
    QVERIFY(dialog.waitForEnd());
    QCOMPARE(statesAtEachRow, (QStringList{QStringLiteral("Data Received"), QStringLiteral("Data Received")}));
    QCOMPARE(dialog.rows().size(), 2);

    // Showing it again scans again, from an empty list.
    dialog.form.hide();
    // Only "First" answers this time; a "Second" row left over from the scan before would show up.
    lan.setAnswerOrder({0});
    dialog.form.show();
    QVERIFY(dialog.rows().isEmpty());
    QVERIFY(dialog.waitForEnd());
    // The counter runs on over both scans, with one request for each.
    QCOMPARE(lan.requests(), 2);
    QCOMPARE(dialog.rows(), (QStringList{row(loopbackAddress(21), "00-0A-1B-00-00-02", "1.2", "1.3", "First")}));
}

void TestScanUDPForm::replyFaults_data()
{
    QTest::addColumn<QString>("fault");
    // These texts are fault names that sim::addFault has to know; the constructor of LoopbackLan
    // fails the test otherwise.
    QTest::newRow("bad-checksum-copy-first") << QStringLiteral("bad-checksum");
    QTest::newRow("byte-by-byte") << QStringLiteral("byte-by-byte");
}

// A packet with a wrong checksum is dropped silently; one cut into many datagrams is still
// found, since the datagrams' bytes are one stream.
void TestScanUDPForm::replyFaults()
{
    QFETCH(QString, fault);
    LoopbackLan lan({{31, 0x00010003, 0x00010009, 0x31, "Faulty"}}, 39, {fault});
    Dialog dialog(ScanVariant::Controller);
    QVERIFY(dialog.showAndScan(lan));
    QCOMPARE(dialog.rows(), (QStringList{row(loopbackAddress(31), "00-0A-1B-00-00-31", "1.3", "1.9", "Faulty")}));
    // The silent half of the rule: a dropped packet brings up no box.
    QVERIFY(dialog.boxes.shown().isEmpty());
}

void TestScanUDPForm::unknownVariableShowsTheBoxAndKeepsTheRow()
{
    LoopbackLan lan({{41, 0x00010003, 0x00010009, 0x41, "Odd"}}, 49, {QStringLiteral("unknown-variable")});
    Dialog dialog(ScanVariant::Controller);
    QVERIFY(dialog.showAndScan(lan));
    // The row is complete although the reply also has a variable the decoder does not know: what
    // was decoded before the error is kept.
    QCOMPARE(dialog.rows(), (QStringList{row(loopbackAddress(41), "00-0A-1B-00-00-41", "1.3", "1.9", "Odd")}));
    QCOMPARE(dialog.boxes.shownTexts(), (QStringList{QStringLiteral("IP Packet error: Unknown variable")}));
    // A reply that cannot be read in full comes without an icon; the refusal of a device type
    // shows a warning.
    QCOMPARE(dialog.boxes.shown().front().icon, common::MessageIcon::None);
}

// The operator reads the first "Unknown variable" box for longer than the quiet time; the second
// module's answer comes meanwhile, and its row and box follow once the first box is dismissed.
void TestScanUDPForm::answersWhileTheBoxIsOpenAreNotLost()
{
    LoopbackLan lan({{42, 0x00010003, 0x00010009, 0x42, "First"}, {43, 0x00010003, 0x00010009, 0x43, "Late"}}, 48,
                    {QStringLiteral("unknown-variable")});
    // The timing makes the test: the answer comes at 300 ms, later than the quiet time of 200 ms
    // and before the box closes after about 500 ms. A delay over 500 ms or under 200 ms would no
    // longer test an answer that outlasts the quiet time behind an open box.
    lan.setAnswerDelay(1, 300);
    Dialog dialog(ScanVariant::Controller);
    // Just the first box stays open; the second module's box is dismissed at once.
    dialog.slowBoxes.slow = 1;
    dialog.slowBoxes.openMs = 500;
    QVERIFY(dialog.showAndScan(lan));
    QCOMPARE(dialog.rows(),
             (QStringList{row(loopbackAddress(42), "00-0A-1B-00-00-42", "1.3", "1.9", "First"),
                          row(loopbackAddress(43), "00-0A-1B-00-00-43", "1.3", "1.9", "Late")}));
    QCOMPARE(dialog.boxes.shownTexts(),
             (QStringList{QStringLiteral("IP Packet error: Unknown variable"),
                          QStringLiteral("IP Packet error: Unknown variable")}));
    // One request, so the late row belongs to the same scan and not to a second one.
    QCOMPARE(lan.requests(), 1);
}

void TestScanUDPForm::controllerRefusesAnUnsupportedType()
{
    LoopbackLan lan({{51, 0x00010004, 0x00010009, 0x51, "Future"}}, 59);
    Dialog dialog(ScanVariant::Controller);
    QVERIFY(dialog.showAndScan(lan));
    const QStringList before = dialog.rows();
    QCOMPARE(before, (QStringList{row(loopbackAddress(51), "00-0A-1B-00-00-51", "1.4", "1.9", "Future")}));

    // The type is checked when a row is picked, not when it is listed: the 1.4 module has its row.
    dialog.clickRow(0);
    QCOMPARE(dialog.boxes.shownTexts(),
             (QStringList{QStringLiteral("Error: This application does not support this device type !")}));
    QCOMPARE(dialog.boxes.shown().front().icon, common::MessageIcon::Warning);
    QVERIFY(dialog.picks.isEmpty());
    QVERIFY(dialog.form.isVisible());
    // A refusal changes nothing: the dialog stays open with its row and state, and no new scan
    // goes out, so the operator can pick another module.
    QCOMPARE(dialog.rows(), before);
    QCOMPARE(dialog.state(), QStringLiteral("Scan finished"));
    QCOMPARE(lan.requests(), 1);
}

// The controller's dialog also sits beside the main window each time it is shown.
void TestScanUDPForm::controllerHandsOverASupportedType()
{
    // The second module has the smaller MAC (61 before 62), so row 0 is "Box" at host 62.
    LoopbackLan lan({{61, 0x00010003, 0x00010009, 0x62, "Board"}, {62, 0x00080000, 0x00010002, 0x61, "Box"}}, 69);
    Dialog dialog(ScanVariant::Controller);
    dialog.mainWindow.move(120, 80);
    dialog.mainWindow.show();
    QVERIFY(dialog.showAndScan(lan));
    // The main window's position plus (10, 40): 120 + 10 and 80 + 40.
    QCOMPARE(dialog.form.pos(), QPoint(130, 120));

    dialog.clickRow(0);
    QVERIFY(dialog.boxes.shown().isEmpty());
    QCOMPARE(dialog.picks.size(), 1);
    const TModule &picked = dialog.picks.front();
    QCOMPARE(picked.IPAddress, loopbackAddress(62).toString().toStdString());
    QCOMPARE(picked.DeviceType, std::string("8.0"));
    // The raw numbers are filled in for the upgrader alone; here a caller has the texts to work
    // with.
    QVERIFY(!picked.VersionValue && !picked.DeviceTypeValue);
    QVERIFY(!dialog.form.isVisible());
    // A pick hides the dialog and empties its list.
    QVERIFY(dialog.rows().isEmpty());

    dialog.mainWindow.move(300, 200);
    dialog.form.show();
    // The place is worked out at each show, not once: the main window is now at (300, 200), which
    // gives (310, 240).
    QCOMPARE(dialog.form.pos(), QPoint(310, 240));
    // Showing the form has started another scan; let it end before the dialog and the LAN are
    // destroyed.
    QVERIFY(dialog.waitForEnd());
}

void TestScanUDPForm::upgraderTakesAnyTypeWithItsRawValues()
{
    LoopbackLan lan({{71, 0x00010004, 0xFFFF0002, 0x71, "Future"}}, 79);
    Dialog dialog(ScanVariant::Upgrader);
    QVERIFY(dialog.showAndScan(lan));
    // Centred across the screen, its title bar below the top.
    const QRect first = dialog.form.geometry();
    const QRect available = dialog.form.screen()->availableGeometry();
    QVERIFY(qAbs(first.center().x() - available.center().x()) <= 1);
    QVERIFY(first.top() > available.top());
    QVERIFY(dialog.form.frameGeometry().top() >= available.top());
    QCOMPARE(dialog.rows(), (QStringList{row(loopbackAddress(71), "00-0A-1B-00-00-71", "1.4", "-1.2", "Future")}));

    dialog.clickRow(0);
    QVERIFY(dialog.boxes.shown().isEmpty());
    QCOMPARE(dialog.picks.size(), 1);
    const TModule &picked = dialog.picks.front();
    QCOMPARE(picked.IPAddress, loopbackAddress(71).toString().toStdString());
    QCOMPARE(picked.Version, std::string("-1.2"));
    QCOMPARE(picked.VersionValue, std::optional<std::int32_t>(static_cast<std::int32_t>(0xFFFF0002U)));
    QCOMPARE(picked.DeviceTypeValue, std::optional<std::int32_t>(0x00010004));
    QVERIFY(!dialog.form.isVisible());
    QVERIFY(dialog.rows().isEmpty());

    // Shown again, now with its frame known, it opens where it opened the first time.
    QVERIFY(dialog.showAndScan(lan));
    QCOMPARE(dialog.form.geometry(), first);
}

void TestScanUDPForm::clickOutsideTheRowsDoesNothing()
{
    LoopbackLan lan({{81, 0x00010003, 0x00010009, 0x81, "Only"}}, 89);
    Dialog dialog(ScanVariant::Controller);
    QVERIFY(dialog.showAndScan(lan));
    QTreeWidget *view = dialog.list();
    const QRect rowRect = view->visualItemRect(view->topLevelItem(0));
    // The same column but 40 pixels below the only row, on the empty part of the list.
    QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, QPoint(rowRect.center().x(), rowRect.bottom() + 40));
    QVERIFY(dialog.picks.isEmpty());
    QVERIFY(dialog.boxes.shown().isEmpty());
    QVERIFY(dialog.form.isVisible());
    QCOMPARE(dialog.rows().size(), 1);
}

void TestScanUDPForm::secondScanWhileOneRunsStartsNone()
{
    LoopbackLan lan({{91, 0x00010003, 0x00010009, 0x91, "Only"}}, 99);
    Dialog dialog(ScanVariant::Controller);
    dialog.form.setScanDestination(lan.address(), lan.port());
    dialog.form.show(); // the first scan
    // Waits for the row and not for the end: after an answer the scan goes on listening for its
    // quiet time, which leaves a moment with a row in the list and the scan still running.
    QVERIFY(QTest::qWaitFor([&] { return dialog.rows().size() == 1; }, ScanWaitMs));
    QVERIFY(dialog.form.isScanning());
    QTest::mouseClick(dialog.child<QPushButton>("ScanB"), Qt::LeftButton);
    QCOMPARE(dialog.rows().size(), 1); // not cleared for a scan that does not start
    QVERIFY(dialog.waitForEnd());
    // The click was dropped, not kept for later: no second request followed when the scan ended.
    QCOMPARE(lan.requests(), 1);

    // Once it has ended, "Scan" runs the next one.
    QTest::mouseClick(dialog.child<QPushButton>("ScanB"), Qt::LeftButton);
    QVERIFY(dialog.form.isScanning());
    QVERIFY(dialog.waitForEnd());
    QCOMPARE(lan.requests(), 2);
    // One row and not two, since a scan that does start clears the list first.
    QCOMPARE(dialog.rows().size(), 1);
}

// Without a route for the broadcast the request cannot leave: the general error handler says
// why and the scan ends. Only this thread moves into a network namespace with nothing in it.
void TestScanUDPForm::sendFailureIsReportedAndTheScanEnds()
{
    // Has to live to the end of the test, as both scans must run inside the empty network. Where
    // it cannot be set up the test is skipped with the reason.
    const test::PrivateNetwork network;
    if (!network.isReady())
        QSKIP(qPrintable(network.error()));

    Dialog dialog(ScanVariant::Controller);
    dialog.form.show();
    QVERIFY(dialog.waitForEnd());
    QCOMPARE(dialog.boxes.shown().size(), 1);
    QCOMPARE(dialog.boxes.shown().front().caption, QStringLiteral("Tarn-TCP"));
    QVERIFY2(dialog.boxes.shown().front().text.contains(QStringLiteral("255.255.255.255")),
             qPrintable(dialog.boxes.shown().front().text));
    QVERIFY(dialog.rows().isEmpty());

    // The next scan starts as usual.
    QTest::mouseClick(dialog.child<QPushButton>("ScanB"), Qt::LeftButton);
    QVERIFY(dialog.waitForEnd());
    // The record of boxes adds up: the second scan fails like the first and brings its own box, so
    // the first failure did not leave the dialog stuck.
    QCOMPARE(dialog.boxes.shown().size(), 2);
}

// The real thing: the limited broadcast from the PC side of a lab, three tarnsim modules on the
// LAN side. Only this thread moves into the lab, and it moves back at the end.
void TestScanUDPForm::labBroadcastFindsThreeModules()
{
    TARN_SKIP_WITHOUT_LAB();
    // Its destructor stops the simulator, brings this thread back home and takes the lab down.
    RootLab lab(QStringLiteral(TARN_NETLAB_PATH), QStringLiteral("sc"), QStringLiteral(TARN_SIM_PATH), WaitMs);
    QVERIFY2(lab.up(), "scripts/netlab up failed");
    QVERIFY2(lab.startSim({QStringLiteral("--module"),
                           QStringLiteral("ip=192.168.16.100,type=1.3,mac=00-0A-1B-00-00-03,name=First"),
                           QStringLiteral("--module"),
                           QStringLiteral("ip=192.168.16.101,type=8.0,mac=00-0A-1B-00-00-01,name=Second"),
                           QStringLiteral("--module"),
                           QStringLiteral("ip=192.168.16.102,type=1.1,mac=00-0A-1B-00-00-02,name=Third")}),
             qPrintable(lab.simOutput()));
    QVERIFY2(lab.simOutput().contains(QStringLiteral("tarnsim ready: 3 modules")), qPrintable(lab.simOutput()));
    QVERIFY(lab.enterPc());

    Dialog dialog(ScanVariant::Controller);
    dialog.form.show();
    QVERIFY(dialog.waitForEnd());
    QCOMPARE(dialog.child<QLabel>("IPScanLabel")->text(), QStringLiteral("255.255.255.255"));
    QCOMPARE(
        dialog.rows(),
        (QStringList{row(QHostAddress(QStringLiteral("192.168.16.101")), "00-0A-1B-00-00-01", "8.0", "1.9", "Second"),
                     row(QHostAddress(QStringLiteral("192.168.16.102")), "00-0A-1B-00-00-02", "1.1", "1.9", "Third"),
                     row(QHostAddress(QStringLiteral("192.168.16.100")), "00-0A-1B-00-00-03", "1.3", "1.9", "First")}));
    QVERIFY(dialog.boxes.shown().isEmpty());
}

void TestScanUDPForm::keysAndDoubleClickPickOnce_data()
{
    QTest::addColumn<int>("key");
    QTest::newRow("return") << int(Qt::Key_Return);
    QTest::newRow("enter") << int(Qt::Key_Enter);
    QTest::newRow("space") << int(Qt::Key_Space);
    // Zero is no key here: it selects the mouse branch of the test.
    QTest::newRow("double click") << 0;
}

void TestScanUDPForm::keysAndDoubleClickPickOnce()
{
    QFETCH(int, key);
    // The MACs are the other way round from the setups: "First" (81) is row 0 and "Second" (82) is
    // row 1.
    LoopbackLan lan({{101, 0x00010003, 0x00010009, 0x82, "Second"}, {102, 0x00010003, 0x00010009, 0x81, "First"}}, 109);
    Dialog dialog(ScanVariant::Upgrader);
    QVERIFY(dialog.showAndScan(lan));
    QCOMPARE(dialog.rows().size(), 2);

    if (key == 0) {
        // As the system delivers a double click: a click, then the double click and its release.
        QTreeWidget *view = dialog.list();
        const QPoint second = view->visualItemRect(view->topLevelItem(1)).center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, second);
        // The single click has already picked the module and hidden the form; the events that
        // follow must not hand it over a second time.
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, second);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, second);
        QCOMPARE(dialog.picks.size(), 1);
        QCOMPARE(dialog.picks.front().Name, std::string("Second"));
        return;
    }
    // The list has the keyboard when the dialog opens: Down goes to the first module.
    QCOMPARE(QApplication::focusWidget(), static_cast<QWidget *>(dialog.list()));
    QTest::keyClick(dialog.list(), Qt::Key_Down);
    // Moving with the arrow keys just selects; a pick needs one of the three keys.
    QVERIFY(dialog.picks.isEmpty());
    QTest::keyClick(dialog.list(), static_cast<Qt::Key>(key));
    // Exactly one: a key that both activates the row and counts as a click must not pick twice.
    QCOMPARE(dialog.picks.size(), 1);
    QCOMPARE(dialog.picks.front().Name, std::string("First"));
    QVERIFY(!dialog.form.isVisible());
}

void TestScanUDPForm::nameColumnWithinTheList_data()
{
    QTest::addColumn<ScanVariant>("variant");
    QTest::newRow("controller") << ScanVariant::Controller;
    QTest::newRow("upgrader") << ScanVariant::Upgrader;
}

void TestScanUDPForm::nameColumnWithinTheList()
{
    QFETCH(ScanVariant, variant);
    // Sixteen wide letters, the longest name the 16-byte item can hold, to press on the width of
    // the last column.
    LoopbackLan lan({{111, 0x00010003, 0x00010009, 0x91, "WWWWWWWWWWWWWWWW"}}, 119);
    Dialog dialog(variant);
    QVERIFY(dialog.showAndScan(lan));
    // The widths are read once the window is on the screen, when its layout has been done.
    QVERIFY(QTest::qWaitForWindowExposed(&dialog.form));
    const QTreeWidget *view = dialog.list();
    const QHeaderView *header = view->header();
    // The last column ends inside the list even with a vertical scroll bar beside it.
    const int scrollBar = view->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, view);
    // A visible scroll bar has already narrowed the viewport; for a hidden one its width is taken
    // off here. With a viewport of 400 and a bar of 16, the columns may reach 384.
    const int room = view->viewport()->width() - (view->verticalScrollBar()->isVisible() ? 0 : scrollBar);
    const int columnsEnd = header->sectionPosition(4) + header->sectionSize(4);
    QVERIFY2(columnsEnd <= room, qPrintable(QStringLiteral("columns end at %1 of %2").arg(columnsEnd).arg(room)));
    // The tooltip has the full name, so it can be read even where the column cuts it short.
    QCOMPARE(view->topLevelItem(0)->toolTip(4), QStringLiteral("WWWWWWWWWWWWWWWW"));
}

// A Latin-1 name padded with spaces, as a name write leaves it: the row shows it as tarnctl's
// scan does, the pick hands over the module's own bytes.
void TestScanUDPForm::nameReadAsTarnctlReadsIt()
{
    const std::string padded = std::string("Caf\xE9") + std::string(12, ' ');
    LoopbackLan lan({{121, 0x00010003, 0x00010009, 0x92, padded}}, 129);
    Dialog dialog(ScanVariant::Upgrader);
    QVERIFY(dialog.showAndScan(lan));
    QCOMPARE(dialog.rows(), (QStringList{row(loopbackAddress(121), "00-0A-1B-00-00-92", "1.3", "1.9", "Caf\xE9")}));
    QCOMPARE(dialog.list()->topLevelItem(0)->toolTip(4), QStringLiteral("Caf\u00E9"));
    dialog.clickRow(0);
    QCOMPARE(dialog.picks.size(), 1);
    QCOMPARE(dialog.picks.front().Name, padded);
}

// The test drives real widgets, so it needs the QApplication this macro creates.
QTEST_MAIN(TestScanUDPForm)
#include "tst_scanudpform.moc"
