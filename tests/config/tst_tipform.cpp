// The controller's main window against real sockets on loopback addresses of its own: the
// connection group's states, the page of each port, the routing of received blocks by the port
// selector, and the ARP reset before Open.
#include "configpage.h"
#include "tipform.h"

#include "common/errorreporter.h"
#include "netclient/tcpclient.h"
#include "protocol/requests.h"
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
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStyle>
#include <QTcpSocket>
#include <QTest>

#include <functional>
#include <memory>

using namespace tarn;
using namespace tarn::test;

namespace {

constexpr int WaitMs = 10000;
constexpr int SerialIndex = 0;
constexpr int WebFilesIndex = 1;
constexpr int MainIndex = 2;

// A loopback address new for every call, so that no test meets the sockets of another on the
// tools' fixed ports.
QString freshAddress()
{
    static int host = 0;
    ++host;
    return loopbackText(1 + (host - 1) % 254, (host - 1) / 254);
}

// The connection under the window's session: what a test watches the wire through.
netclient::TcpClient &connectionOf(config::ModuleSession &session)
{
    return *session.findChild<netclient::TcpClient *>();
}

struct Window : ScriptedProgram {
    QList<QStringList> arpCommands;
    bool attemptStartedBeforeArp = false;
    config::TIPForm form{boxes, dialogs, [this](const QString &program, const QStringList &arguments) {
                             arpCommands << (QStringList{program} + arguments);
                             attemptStartedBeforeArp =
                                 connectionOf(form.session()).isConnecting() || connectionOf(form.session()).isActive();
                         }};

    template <typename T>
    T *child(const char *name) const
    {
        return findControl<T>(form, QString::fromLatin1(name));
    }

    void setAddress(const QString &address) const
    {
        auto *edit = child<QLineEdit>("EIPAdress");
        edit->selectAll();
        QTest::keyClick(edit, Qt::Key_Delete);
        QTest::keyClicks(edit, address);
    }
    void selectPort(int index) const { child<QComboBox>("CBPort")->setCurrentIndex(index); }
    void click(const char *button) const { QTest::mouseClick(child<QPushButton>(button), Qt::LeftButton); }
    void trigger(const char *action) const { child<QAction>(action)->trigger(); }

    // The pages the operator sees.
    QString shownPages() const
    {
        QStringList shown;
        for (const char *name : {"GBInit", "GBRS232", "GBLoadFiles", "GBConfig"})
            if (child<QWidget>(name)->isVisible())
                shown << QString::fromLatin1(name);
        return shown.join(u',');
    }

    // "Open on, Close off", each pair of button and menu item checked to agree.
    QString openClose() const
    {
        const auto pair = [this](const char *button, const char *menu, const char *caption) {
            const bool on = child<QPushButton>(button)->isEnabled();
            if (on != child<QAction>(menu)->isEnabled())
                return QStringLiteral("%1 button and menu differ").arg(QLatin1StringView(caption));
            return QStringLiteral("%1 %2").arg(QLatin1StringView(caption),
                                               on ? QStringLiteral("on") : QStringLiteral("off"));
        };
        return pair("BOpen", "MenuOpen", "Open") + u", " + pair("BClose", "MenuClose", "Close");
    }

    QString settingText(const char *name) const
    {
        if (const auto *label = form.findChild<QLabel *>(QString::fromLatin1(name)))
            return label->text();
        return child<QLineEdit>(name)->text();
    }
};

// Boxes that stay open while the event loop runs, as the program's modal boxes do: each one
// calls `opened`, then waits (bounded) until `closeWhen` holds.
class ModalBoxes final : public common::MessageBoxes {
public:
    std::function<void()> opened;
    std::function<bool()> closeWhen;
    QStringList events;

    void inform(QWidget *, const QString &caption, const QString &text, common::MessageIcon) override
    {
        events << caption + u": " + text;
        opened();
        events << (QTest::qWaitFor(closeWhen, WaitMs) ? QStringLiteral("closed") : QStringLiteral("closed by time"));
    }
    bool askYesNo(QWidget *parent, const QString &caption, const QString &text, common::MessageIcon icon) override
    {
        inform(parent, caption, text, icon);
        return false;
    }
};

} // namespace

class TestTIPForm : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Window> m_w;

    bool connectOn(const QString &address, int index, const char *openButton = "BOpen")
    {
        m_w->setAddress(address);
        m_w->selectPort(index);
        m_w->click(openButton);
        return QTest::qWaitFor([this] { return m_w->form.statusText() == u"Connected"; }, WaitMs);
    }

    // A module end on a fresh address, the window connected to it through the selector's entry.
    bool openTo(ModulePeer &module, int index)
    {
        constexpr quint16 ports[] = {8000, 8004, 8010};
        return module.listen(QHostAddress(freshAddress()), ports[index]) && connectOn(module.address(), index)
            && QTest::qWaitFor([&] { return module.socket != nullptr; }, WaitMs);
    }

private Q_SLOTS:
    void init()
    {
        m_w = std::make_unique<Window>();
        m_w->form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&m_w->form));
    }
    void cleanup() { m_w.reset(); }

    void opensIdle();
    void connectShowsThePageOfThePort_data();
    void connectShowsThePageOfThePort();
    void mainPortShowsTheModulesSettings();
    void invalidAddressIsNeverOpened_data();
    void invalidAddressIsNeverOpened();
    void refusedConnectionLeavesOpenAvailable();
    void returnInTheAddressOpens();
    void eachPageScrollsFromItsTop();
    void moduleClosingReturnsToTheStartPicture();
    void selectorChosenAtTheReadPicksTheConsumer();
    void partialPacketEndsWithItsConnection();
    void replyArrivingUnderABoxWaitsItsTurn();
    void openWhileEstablishedKeepsTheConnection();
    void pickWhileConnectingGoesToThePickedModule();
    void onlyTheOpenButtonResetsTheArpEntry();
    void dialogsFromTheMenuCloseTheConnectionFirst_data();
    void dialogsFromTheMenuCloseTheConnectionFirst();
};

void TestTIPForm::opensIdle()
{
    QCOMPARE(m_w->form.windowTitle(), QStringLiteral("Tarn-TCP ressource application"));
    QCOMPARE(m_w->shownPages(), QStringLiteral("GBInit"));
    QCOMPARE(m_w->openClose(), QStringLiteral("Open on, Close off"));
    QCOMPARE(m_w->form.statusText(), QString());
    QCOMPARE(m_w->child<QLineEdit>("EIPAdress")->text(), QStringLiteral("192.168.16.100"));
    const auto *port = m_w->child<QComboBox>("CBPort");
    QVERIFY(!port->isEditable());
    QCOMPARE(port->currentText(), QStringLiteral("Main - 8010"));
    // The address is what the operator types first.
    QCOMPARE(m_w->form.focusWidget(), m_w->child<QLineEdit>("EIPAdress"));
}

void TestTIPForm::returnInTheAddressOpens()
{
    ModulePeer module;
    QVERIFY(module.listen(QHostAddress(freshAddress()), 8010));
    m_w->setAddress(module.address());
    auto *address = m_w->child<QLineEdit>("EIPAdress");
    QTest::keyClick(address, Qt::Key_Return);
    QCOMPARE(m_w->form.statusText(), QStringLiteral("Connecting..."));
    QTRY_COMPARE_WITH_TIMEOUT(m_w->form.statusText(), QStringLiteral("Connected"), WaitMs);
    QCOMPARE(m_w->shownPages(), QStringLiteral("GBConfig"));
    QTRY_VERIFY_WITH_TIMEOUT(module.socket != nullptr, WaitMs);

    // Not while a connection stands: Return does what the disabled Open button would, nothing.
    QTest::keyClick(address, Qt::Key_Return);
    QCOMPARE(m_w->form.statusText(), QStringLiteral("Connected"));
    QCOMPARE(m_w->openClose(), QStringLiteral("Open off, Close on"));
}

// On a screen too short for the window (as at 200 % on 1920 x 1080) its area scrolls: as far as
// the page shown needs, and each page from its top.
void TestTIPForm::eachPageScrollsFromItsTop()
{
    auto *area = qobject_cast<QScrollArea *>(m_w->form.centralWidget());
    QVERIFY(area);
    // As the window is fitted to a short screen: 400 px high, with room for the vertical bar.
    const int bar = area->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, area);
    m_w->form.setFixedSize(m_w->form.width() + bar, 400);
    QTRY_VERIFY(!area->verticalScrollBar()->isVisible());
    QVERIFY(!area->horizontalScrollBar()->isVisible());
    QVERIFY(!area->verticalScrollBar()->isVisible());

    ModulePeer module;
    QVERIFY(module.listen(QHostAddress(freshAddress()), 8010));
    QVERIFY(connectOn(module.address(), MainIndex));
    QScrollBar *vertical = area->verticalScrollBar();
    QTRY_VERIFY(vertical->isVisible());
    vertical->setValue(vertical->maximum());
    QVERIFY(vertical->value() > 0);

    m_w->click("BClose");
    QCOMPARE(m_w->shownPages(), QStringLiteral("GBInit"));
    QTRY_VERIFY(!vertical->isVisible());
    QVERIFY(!area->horizontalScrollBar()->isVisible());
    QCOMPARE(vertical->value(), 0);

    QVERIFY(connectOn(module.address(), MainIndex));
    QCOMPARE(vertical->value(), 0);
}

void TestTIPForm::connectShowsThePageOfThePort_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("sent");
    QTest::newRow("serial") << SerialIndex << 8000 << "GBRS232"
                            << "UART port" << QString();
    QTest::newRow("web-files") << WebFilesIndex << 8004 << "GBLoadFiles"
                               << "Load Web Files" << QString();
    // The settings read, exactly as the module's published example has it.
    QTest::newRow("main") << MainIndex << 8010 << "GBConfig"
                          << "Main port" << hexText("00 21 00 00 00 08 01 11 12 13 14 15 16 00 C2 9D");
}

void TestTIPForm::connectShowsThePageOfThePort()
{
    QFETCH(int, index);
    QFETCH(int, port);
    QFETCH(QString, page);
    QFETCH(QString, caption);
    QFETCH(QString, sent);
    const QString address = freshAddress();
    ModulePeer module;
    QVERIFY(module.listen(QHostAddress(address), static_cast<quint16>(port)));
    m_w->setAddress(address);
    m_w->selectPort(index);

    m_w->click("BOpen");
    QCOMPARE(m_w->form.statusText(), QStringLiteral("Connecting..."));
    QCOMPARE(m_w->openClose(), QStringLiteral("Open off, Close off"));
    QCOMPARE(m_w->shownPages(), QStringLiteral("GBInit"));

    QTRY_COMPARE_WITH_TIMEOUT(m_w->form.statusText(), QStringLiteral("Connected"), WaitMs);
    QCOMPARE(m_w->shownPages(), page);
    QCOMPARE(m_w->form.findChild<QGroupBox *>(page)->title(), caption);
    QCOMPARE(m_w->openClose(), QStringLiteral("Open off, Close on"));
    QVERIFY(m_w->child<QComboBox>("CBPort")->isEnabled());

    m_w->click("BClose");
    QCOMPARE(m_w->form.statusText(), QStringLiteral("Disconnected"));
    QCOMPARE(m_w->shownPages(), QStringLiteral("GBInit"));
    QCOMPARE(m_w->openClose(), QStringLiteral("Open on, Close off"));
    // Everything sent arrives before the end of the connection.
    QTRY_VERIFY_WITH_TIMEOUT(module.closed, WaitMs);
    QCOMPARE(module.hex(), sent);
}

void TestTIPForm::mainPortShowsTheModulesSettings()
{
    const QString address = freshAddress();
    sim::SimOptions options = test::inProcessOptions();
    sim::ModuleConfig config = test::moduleAt(QHostAddress(address));
    config.firmwareVersion = 0x0001000A;
    config.mac = {0x00, 0x0A, 0x1B, 0x00, 0x00, 0x07};
    config.name = "Bench 7";
    options.modules.push_back(config);
    const auto simulator = test::startSimulator(options);
    QVERIFY(simulator);
    QList<QString> requests;
    simulator->modules().front()->core().setTrace([&](std::uint16_t port, bool outgoing, protocol::ByteView bytes) {
        if (port == 8010 && !outgoing)
            requests << hexText(bytes);
    });

    QVERIFY(connectOn(address, MainIndex));
    QTRY_COMPARE_WITH_TIMEOUT(m_w->settingText("LVersion"), QStringLiteral("1.10"), WaitMs);
    QCOMPARE(requests.value(0), hexText("00 21 00 00 00 08 01 11 12 13 14 15 16 00 C2 9D"));
    QStringList ipParts;
    for (const char *name : {"IP0_Edit", "IP1_Edit", "IP2_Edit", "IP3_Edit"})
        ipParts << m_w->settingText(name);
    QCOMPARE(ipParts.join(u'.'), address);
    QCOMPARE(m_w->settingText("MAC5_Edit"), QStringLiteral("07"));
    QCOMPARE(m_w->settingText("NameMod_Edit"), QStringLiteral("Bench 7"));
    QCOMPARE(m_w->child<QComboBox>("BaudCB")->currentText(), QStringLiteral("9600"));
    QCOMPARE(m_w->boxes.shownTexts(), QStringList());
}

void TestTIPForm::invalidAddressIsNeverOpened_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QStringList>("boxes");
    const QString invalid = QStringLiteral("Invalid IP Address !");
    QTest::newRow("two-dots") << "192.168.16" << invalid << QStringList();
    QTest::newRow("ends-in-dot") << "192.168.16." << invalid << QStringList();
    QTest::newRow("part-above-255") << "192.168.256.1" << invalid << QStringList();
    QTest::newRow("negative-part") << "-1.168.16.1" << invalid << QStringList();
    QTest::newRow("empty") << "" << invalid << QStringList();
    // A part that is not a number abandons the open before any status: the general error box.
    QTest::newRow("letter-last") << "192.168.16.x" << QString()
                                 << QStringList{QStringLiteral("Tarn-TCP: 'x' is not a valid integer value")};
    QTest::newRow("four-dots") << "192.168.16.1.5" << QString()
                               << QStringList{QStringLiteral("Tarn-TCP: '1.5' is not a valid integer value")};
}

void TestTIPForm::invalidAddressIsNeverOpened()
{
    QFETCH(QString, address);
    QFETCH(QString, status);
    QFETCH(QStringList, boxes);
    m_w->setAddress(address);
    for (const char *open : {"BOpen", "MenuOpen"}) {
        m_w->boxes.clear();
        if (open == std::string_view("BOpen"))
            m_w->click(open);
        else
            m_w->trigger(open);
        QCOMPARE(m_w->form.statusText(), status);
        QCOMPARE(m_w->boxes.shownTexts(), boxes);
        QVERIFY(!connectionOf(m_w->form.session()).isConnecting());
        QCOMPARE(m_w->openClose(), QStringLiteral("Open on, Close off"));
        QCOMPARE(m_w->shownPages(), QStringLiteral("GBInit"));
    }
    // Only a checked address ever reaches the ARP tool.
    QCOMPARE(m_w->arpCommands, QList<QStringList>());
}

void TestTIPForm::refusedConnectionLeavesOpenAvailable()
{
    m_w->setAddress(freshAddress()); // nothing listens there
    m_w->click("BOpen");
    QTRY_COMPARE_WITH_TIMEOUT(m_w->form.statusText(), QStringLiteral("Error of connection"), WaitMs);
    QCOMPARE(m_w->openClose(), QStringLiteral("Open on, Close off"));
    QCOMPARE(m_w->shownPages(), QStringLiteral("GBInit"));
    QCOMPARE(m_w->boxes.shownTexts(), QStringList());

    // Open is usable again at once.
    ModulePeer module;
    QVERIFY(openTo(module, WebFilesIndex));
}

void TestTIPForm::moduleClosingReturnsToTheStartPicture()
{
    const QString address = freshAddress();
    ModulePeer module;
    module.closeAtOnce = true;
    QVERIFY(module.listen(QHostAddress(address), 8010));
    m_w->setAddress(address);
    m_w->click("BOpen");
    QTRY_COMPARE_WITH_TIMEOUT(m_w->form.statusText(), QStringLiteral("Disconnected"), WaitMs);
    QCOMPARE(m_w->shownPages(), QStringLiteral("GBInit"));
    QCOMPARE(m_w->openClose(), QStringLiteral("Open on, Close off"));
    QVERIFY(!connectionOf(m_w->form.session()).isActive());
}

void TestTIPForm::selectorChosenAtTheReadPicksTheConsumer()
{
    ModulePeer module;
    QVERIFY(openTo(module, SerialIndex));
    QSignalSpy reads(&connectionOf(m_w->form.session()), &netclient::TcpClient::received);

    // The selector moves to the main port: same page, same connection, but the next block is
    // read as the main port's packets.
    m_w->selectPort(MainIndex);
    QCOMPARE(m_w->shownPages(), QStringLiteral("GBRS232"));
    QVERIFY(connectionOf(m_w->form.session()).isActive());
    module.send("00 23 00 00 00 05 01 00 01 00 03 FA D7"); // version 1.3
    QVERIFY(reads.wait(WaitMs));
    QCOMPARE(m_w->settingText("LVersion"), QStringLiteral("1.3"));

    // And back: the next reply is the UART's bytes, not a packet of the main port.
    m_w->selectPort(SerialIndex);
    module.send("00 23 00 00 00 05 01 00 01 00 0A F3 D7"); // version 1.10
    QVERIFY(reads.wait(WaitMs));
    QCOMPARE(m_w->settingText("LVersion"), QStringLiteral("1.3"));
    QCOMPARE(connectionOf(m_w->form.session()).remotePort(), quint16{8000});
}

void TestTIPForm::partialPacketEndsWithItsConnection()
{
    ModulePeer module;
    QVERIFY(openTo(module, MainIndex));
    QSignalSpy reads(&connectionOf(m_w->form.session()), &netclient::TcpClient::received);
    module.send("00 23 00 00 00 05 01 00"); // the module went away in the middle of a reply
    QVERIFY(reads.wait(WaitMs));
    m_w->click("BClose");

    // The next connection's first reply is read from its own first byte.
    QVERIFY(connectOn(module.address(), MainIndex));
    QTRY_COMPARE_WITH_TIMEOUT(module.connections, 2, WaitMs);
    module.send("00 23 00 00 00 05 01 00 01 00 03 FA D7");
    QTRY_COMPARE_WITH_TIMEOUT(m_w->settingText("LVersion"), QStringLiteral("1.3"), WaitMs);
    QCOMPARE(m_w->boxes.shownTexts(), QStringList());
}

void TestTIPForm::replyArrivingUnderABoxWaitsItsTurn()
{
    m_w.reset(); // this window gets boxes that keep the event loop running
    ModalBoxes boxes;
    ScriptedFileDialogs dialogs;
    config::TIPForm form(boxes, dialogs, [](const QString &, const QStringList &) {});
    QSignalSpy reads(&connectionOf(form.session()), &netclient::TcpClient::received);
    ModulePeer module;
    QVERIFY(module.listen(QHostAddress(freshAddress()), 8010));
    form.findChild<QLineEdit *>(QStringLiteral("EIPAdress"))->setText(module.address());
    form.MenuOpenClick();
    QTRY_VERIFY_WITH_TIMEOUT(module.socket != nullptr && connectionOf(form.session()).isActive(), WaitMs);
    auto *version = form.findChild<QLabel *>(QStringLiteral("LVersion"));
    QString versionWhileOpen;
    boxes.opened = [&] { module.send("00 23 00 00 00 05 01 00 01 00 03 FA D7"); }; // version 1.3
    // The box is closed once the next reply has reached the window's socket (or its handler).
    boxes.closeWhen = [&] {
        versionWhileOpen = version->text();
        const auto *socket = connectionOf(form.session()).findChild<QTcpSocket *>();
        return reads.size() >= 2 || (socket && socket->bytesAvailable() > 0);
    };

    // The address, then a variable no module has: the box opens, and the next reply arrives.
    module.send("00 23 00 00 00 06 12 C0 A8 10 81 09 C3 FC");
    QTRY_COMPARE_WITH_TIMEOUT(boxes.events.size(), 2, WaitMs);
    QCOMPARE(boxes.events,
             (QStringList{QStringLiteral("IP Packet error: Unknown variable"), QStringLiteral("closed")}));
    QCOMPARE(versionWhileOpen, QStringLiteral("0.0")); // not decoded inside the first reply
    QCOMPARE(form.findChild<QLineEdit *>(QStringLiteral("IP3_Edit"))->text(), QStringLiteral("129"));
    // The reply that came under the box is shown once the box is closed.
    QVERIFY(QTest::qWaitFor([&] { return version->text() == u"1.3"; }, WaitMs));
}

void TestTIPForm::pickWhileConnectingGoesToThePickedModule()
{
    ModulePeer first;
    ModulePeer picked;
    QVERIFY(first.listen(QHostAddress(freshAddress()), 8000));
    QVERIFY(picked.listen(QHostAddress(freshAddress()), 8010));
    m_w->setAddress(first.address());
    m_w->selectPort(SerialIndex);
    m_w->click("BOpen");
    // The scan dialog's pick before the first attempt has been answered.
    m_w->form.openModule(picked.address());

    QTRY_COMPARE_WITH_TIMEOUT(picked.hex(), QStringLiteral("00 21 00 00 00 08 01 11 12 13 14 15 16 00 C2 9D"), WaitMs);
    QCOMPARE(m_w->form.statusText(), QStringLiteral("Connected"));
    QCOMPARE(m_w->shownPages(), QStringLiteral("GBConfig"));
    QCOMPARE(m_w->child<QLineEdit>("EIPAdress")->text(), picked.address());
    QCOMPARE(connectionOf(m_w->form.session()).remoteAddress(), picked.address());
    // The first attempt was ended before it could connect: not a byte reached that serial line.
    QCOMPARE(first.connections, 0);
    QVERIFY(first.received.isEmpty());
}

void TestTIPForm::openWhileEstablishedKeepsTheConnection()
{
    ModulePeer module;
    QVERIFY(openTo(module, MainIndex));

    // The scan dialog's pick while connected: no second connection, controls as connected.
    const QString other = freshAddress();
    m_w->form.openModule(other);
    QCOMPARE(m_w->child<QLineEdit>("EIPAdress")->text(), other);
    QCOMPARE(m_w->form.statusText(), QStringLiteral("Connected"));
    QCOMPARE(m_w->openClose(), QStringLiteral("Open off, Close on"));
    QCOMPARE(m_w->shownPages(), QStringLiteral("GBConfig"));
    QVERIFY(connectionOf(m_w->form.session()).isActive());
    QCOMPARE(connectionOf(m_w->form.session()).remoteAddress(), module.address());

    m_w->click("BClose");
    QCOMPARE(m_w->openClose(), QStringLiteral("Open on, Close off"));
    QTRY_VERIFY_WITH_TIMEOUT(module.closed, WaitMs);
}

void TestTIPForm::onlyTheOpenButtonResetsTheArpEntry()
{
    const QString address = freshAddress(); // refused: each attempt ends by itself
    m_w->setAddress(address);
    const QStringList reset{QStringLiteral("ip"), QStringLiteral("neigh"), QStringLiteral("flush"),
                            QStringLiteral("to"), address};

    m_w->click("BOpen");
    QCOMPARE(m_w->arpCommands, QList<QStringList>{reset});
    QVERIFY(!m_w->attemptStartedBeforeArp);
    QTRY_COMPARE_WITH_TIMEOUT(m_w->form.statusText(), QStringLiteral("Error of connection"), WaitMs);

    m_w->trigger("MenuOpen");
    QCOMPARE(m_w->form.statusText(), QStringLiteral("Connecting..."));
    QTRY_COMPARE_WITH_TIMEOUT(m_w->form.statusText(), QStringLiteral("Error of connection"), WaitMs);
    QCOMPARE(m_w->arpCommands.size(), 1);

    m_w->trigger("ResetARP1");
    QCOMPARE(m_w->arpCommands, (QList<QStringList>{reset, reset}));
}

void TestTIPForm::dialogsFromTheMenuCloseTheConnectionFirst_data()
{
    QTest::addColumn<QString>("action");
    QTest::newRow("scan-network") << "Scannetwork1";
    QTest::newRow("ip-easy-config") << "IPAddresseasyconfig1";
}

void TestTIPForm::dialogsFromTheMenuCloseTheConnectionFirst()
{
    QFETCH(QString, action);
    QWidget scanDialog;
    QWidget easyConfigDialog;
    m_w->form.setScanDialog(&scanDialog);
    m_w->form.setEasyConfigDialog(&easyConfigDialog);
    ModulePeer module;
    QVERIFY(openTo(module, MainIndex));
    bool shownBeforeTheEnd = true;
    QWidget &dialog = action == u"Scannetwork1" ? scanDialog : easyConfigDialog;
    connect(&connectionOf(m_w->form.session()), &netclient::TcpClient::disconnected, &dialog,
            [&] { shownBeforeTheEnd = dialog.isVisible(); });

    m_w->trigger(qPrintable(action));
    QCOMPARE(m_w->form.statusText(), QStringLiteral("Disconnected"));
    QVERIFY(!shownBeforeTheEnd); // the connection ended before the dialog appeared
    QVERIFY(dialog.isVisible());
    QCOMPARE(m_w->shownPages(), QStringLiteral("GBInit"));
    QTRY_VERIFY_WITH_TIMEOUT(module.closed, WaitMs);
}

QTEST_MAIN(TestTIPForm)
#include "tst_tipform.moc"
