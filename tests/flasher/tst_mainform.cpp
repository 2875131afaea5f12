// The upgrader's main window driven as an operator drives it, against a simulated module
// in-process on a loopback address of its own, with scripted message boxes and file dialogs.
#include "bootfixture.h"
#include "support/loopback.h"

#include "flasher/ui/tmainform.h"

#include "discovery/ui/tscanudpform.h"

#include "protocol/bytes.h"
#include "protocol/packetreassembler.h"
#include "sim/simmodule.h"
#include "support/hex.h"
#include "support/scripteddialogs.h"
#include "support/scriptedmessageboxes.h"
#include "support/simulatedmodules.h"
#include "webload/webbundle.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeWidget>

#include <memory>

using namespace tarn;
using namespace tarn::test;
using protocol::Bytes;

namespace {

// Ports of their own on loopback, clear of services that may hold the usual ones.
constexpr sim::Ports TestPorts{27010, 28000, 28004, 28010, 28080};
// Taken from TestPorts, so the window and the simulator cannot drift apart. The discovery port is
// not among them: the scan dialog gets it through setScanDestination().
constexpr flasher::ModulePorts FlasherPorts{TestPorts.webLoad, TestPorts.main, TestPorts.http};
constexpr int RunMs = 8000;       // a run without the wait after the reset
constexpr int FlashRunMs = 40000; // a run with it: 16 s and the steps around it

Bytes webBundle()
{
    // The content is fixed, so an upload can be compared with the bundle byte by byte. The second
    // entry's 150 bytes are more than two upload blocks of 64.
    const std::string page = "<html>new pages</html>";
    return webload::BuildWebBundle({{"index.htm", Bytes(page.begin(), page.end())}, {"data.bin", Bytes(150, 0x5A)}})
        .value();
}

// One packet the module received from the tool, by port.
struct Received {
    quint16 port;
    std::uint16_t command;
    // What lies between the packet's first 6 bytes and its last 2.
    Bytes data;
};

// The simulated module, with every packet the tool sent it.
class Module {
public:
    Module(const QHostAddress &address, std::uint32_t type, std::uint32_t version, const sim::Faults &faults = {})
    {
        sim::SimOptions options = test::inProcessOptions(TestPorts);
        sim::ModuleConfig config;
        config.address = test::ipv4Bytes(address);
        config.deviceType = type;
        config.firmwareVersion = version;
        options.modules = {config};
        options.faults = faults;
        // The simulated module is back 300 ms after a reset, long before the window's 16 s wait
        // has passed, so that wait and not the module sets the length of a flashing run.
        options.rebootMs = 300;
        m_simulator = test::startSimulator(options);
        m_started = m_simulator != nullptr;
        // Keeps the incoming packets alone, in order of arrival: the command from the first two
        // bytes, the data from byte 6 up to the last two. A packet of 8 bytes thus has empty data,
        // and a shorter one would not fit this slice. The trace holds `this`, so a Module has to
        // stay where it was built.
        core().setTrace([this](std::uint16_t port, bool outgoing, protocol::ByteView bytes) {
            if (!outgoing)
                m_received.push_back({port, protocol::readU16(bytes, 0), Bytes(bytes.begin() + 6, bytes.end() - 2)});
        });
    }

    bool started() const { return m_started; }
    // The options name one module, so the first is the one under test. The reference is good for
    // as long as this object lives.
    sim::Module &core() { return m_simulator->modules().front()->core(); }
    const std::vector<Received> &received() const { return m_received; }

    // "main:0021/0001 web:0031 ..." in order, a run of like packets (the blocks) shown once; the
    // main port's requests with their data, which tells the version read from the reset.
    QString wireOrder() const
    {
        QStringList order;
        for (const Received &packet : m_received) {
            // Four hex digits with leading zeros, so command 0x21 on the main port reads
            // "main:0021". Packets of the other ports are all shown as "web".
            QString entry = QStringLiteral("%1:%2")
                                .arg(packet.port == TestPorts.main ? QStringLiteral("main") : QStringLiteral("web"))
                                .arg(packet.command, 4, 16, QLatin1Char('0'));
            // A version read then shows as "main:0021/0001" and the reset as "main:0021/02": the
            // same command, told apart by its data. Web packets go without data, which is what
            // makes the blocks of an upload look alike to the check below.
            if (packet.port == TestPorts.main)
                entry += QLatin1Char('/')
                    + QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(packet.data.data()),
                                                     static_cast<qsizetype>(packet.data.size()))
                                              .toHex());
            // Compares with the last entry alone, so a second upload later in the run still shows
            // as its own "web:0031 web:0032". Two equal requests on the main port, one right after
            // the other, would show as one too.
            if (order.isEmpty() || order.last() != entry)
                order << entry;
        }
        return order.join(QLatin1Char(' '));
    }

    bool anyOnPort(quint16 port) const
    {
        return std::any_of(m_received.begin(), m_received.end(), [port](const Received &r) { return r.port == port; });
    }
    bool activationSent() const
    {
        // Looks at the command without the port. Tests of failed runs use it to show that the
        // module was not told to take the new image.
        return std::any_of(m_received.begin(), m_received.end(), [](const Received &r) { return r.command == 0x003A; });
    }

    // The bundle as the blocks of the last upload carried it.
    Bytes lastUpload() const
    {
        Bytes buffer;
        for (const Received &packet : m_received) {
            // Command 0x0031 opens an upload. Dropping what came before leaves the web bundle
            // alone after a run that uploaded the boot record first.
            if (packet.command == 0x0031)
                buffer.clear();
            if (packet.command != 0x0032)
                continue;
            // The block's place in the bundle, three bytes with the highest first: 00 01 40 gives
            // 0x140, byte 320.
            const std::size_t offset =
                (std::size_t{packet.data[0]} << 16) | (std::size_t{packet.data[1]} << 8) | packet.data[2];
            // Grows to the end of this block and never shrinks, so the order of the blocks does
            // not matter and a gap would read as zeros. The size covers whole blocks, padding
            // included, so callers cut it to the bundle's length. The copy relies on a block
            // carrying at most 64 bytes after its 6 leading ones.
            buffer.resize(std::max(buffer.size(), offset + 64));
            std::copy(packet.data.begin() + 6, packet.data.end(), buffer.begin() + static_cast<std::ptrdiff_t>(offset));
        }
        return buffer;
    }

private:
    std::unique_ptr<sim::Simulator> m_simulator;
    bool m_started = false;
    std::vector<Received> m_received;
};

// The window as a pick in the scan dialog leaves it: the module at `address`, type 1.3, 1.9.
struct PickedWindow {
    explicit PickedWindow(const QHostAddress &address)
        : form(boxes, dialogs)
    {
        form.setModulePorts(FlasherPorts);
        // The version goes in twice, as the text for the label and as the number the run compares
        // with the file's; the two must agree.
        form.moduleChosen(address.toString(), QStringLiteral("1.9"), static_cast<std::int32_t>(V1_9),
                          static_cast<std::int32_t>(Type13));
    }
    // The order of these members matters twice. The form is built with references to the boxes and
    // dialogs, so they must come first and outlive it, and the tests unpack the struct by position
    // as boxes, dialogs, form.
    test::ScriptedMessageBoxes boxes;
    test::ScriptedFileDialogs dialogs;
    flasher::TMainForm form;
};

} // namespace

// The private slots are what Qt Test runs as tests, in the order declared; the private functions
// above them are helpers. Each test builds its own window and script and, where it needs a module,
// its own loopback address, so that tests share nothing but the temporary directory.
class TestMainForm : public QObject {
    Q_OBJECT

private:
    QString writeFile(const QString &name, const Bytes &content) { return tarn::test::writeFile(m_dir, name, content); }

    template <typename T>
    T *child(flasher::TMainForm &form, const char *name)
    {
        // Finds a control by object name and type together; null when either does not fit.
        // Renaming a control in the window therefore breaks these tests at run time, not when they
        // are built.
        return form.findChild<T *>(QString::fromLatin1(name));
    }

    QStringList memo(flasher::TMainForm &form)
    {
        // An empty memo gives a list with one empty string, not an empty list, so last() on the
        // result is valid in each case.
        return child<QPlainTextEdit>(form, "BootLoaderStateMemo")->toPlainText().split(QLatin1Char('\n'));
    }

    bool buttonsEnabled(flasher::TMainForm &form)
    {
        // True when all four buttons can be used, which the tests take as the end of an
        // interactive run. It is not the opposite of noButtonEnabled(): with some buttons on and
        // others off both are false.
        for (const char *name : {"StartB", "ScanB", "BOpenFileBin", "BOpenFileWeb"})
            if (!child<QPushButton>(form, name)->isEnabled())
                return false;
        return true;
    }

    bool noButtonEnabled(flasher::TMainForm &form)
    {
        for (const char *name : {"StartB", "ScanB", "BOpenFileBin", "BOpenFileWeb"})
            if (child<QPushButton>(form, name)->isEnabled())
                return false;
        return true;
    }

    // An automatic run of the window as the program makes it; the window closes at its end.
    // From before its first step to its end it shows the command line's address and offers no
    // button: nobody is to start another run or scan meanwhile.
    void runAutomatic(flasher::TMainForm &form, const QHostAddress &address, const QString &boot, const QString &web,
                      int timeoutMs)
    {
        flasher::CommandLine line;
        line.autoMode = true;
        line.ParamIP = address.toString();
        // An empty path leaves the parameter unset, as if the option had not been given on the
        // command line; that is how a run with web pages alone is made.
        if (!boot.isEmpty())
            line.ParamBootFile = boot;
        if (!web.isEmpty())
            line.ParamWebFile = web;
        form.setCommandLine(line);
        form.setModulePorts(FlasherPorts);
        auto *shownAddress = child<QLineEdit>(form, "EIPAdress");
        // Checked before show(), so the address and the disabled buttons come from the command
        // line itself and not from the first step of the run.
        QCOMPARE(shownAddress->text(), address.toString());
        QVERIFY(noButtonEnabled(form));
        QStringList offered;
        const QMetaObject::Connection watch =
            connect(&form, &flasher::TMainForm::memoLineWritten, this, [&](const QString &memoLine) {
                // Looked at on each memo line, so a button enabled between two steps is noticed.
                // The lines are collected and not checked on the spot, so a failure lists all the
                // moments at once.
                if (!noButtonEnabled(form) || shownAddress->text() != address.toString())
                    offered << memoLine;
            });
        // No click follows: showing the window is enough to set an automatic run going, and its
        // closing is the sign that the run is over.
        form.show();
        QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), timeoutMs);
        disconnect(watch);
        QVERIFY2(offered.isEmpty(), qPrintable(offered.join(u" / ")));
        QVERIFY(noButtonEnabled(form));
    }

    // Removed with its content when the test object goes. All tests write into it.
    QTemporaryDir m_dir;

private Q_SLOTS:
    void initTestCase();
    void controlsAtStart();
    void startWithNothingSelected();
    void scanDialogPickFillsTheWindow();
    void fileChoices();
    void interactiveDowngradeAskedTwiceThenFullRun();
    void automaticWebOnly();
    void automaticFailures_data();
    void automaticFailures();
    void moduleThatNeverComesBack();
    void closingDuringARunAsksFirst();
    void closingStopsWhereTheModuleIsWhole();
};

void TestMainForm::initTestCase()
{
    // Runs before the other tests; when it fails Qt Test runs none of them, so they may take the
    // directory for granted.
    QVERIFY(m_dir.isValid());
}

void TestMainForm::controlsAtStart()
{
    test::ScriptedMessageBoxes boxes;
    test::ScriptedFileDialogs dialogs;
    flasher::TMainForm form(boxes, dialogs);
    QCOMPARE(form.windowTitle(), QStringLiteral("TarnFlasher"));
    // Pairs of object name and text. The names are what child() looks for in the other tests, so
    // this table also guards them.
    const QList<std::pair<const char *, const char *>> labels{{"LabelIP", "IP :"},
                                                              {"Label5", "Old/Actual version :"},
                                                              {"OldVersionLabel", "--.--"},
                                                              {"Label6", "New version :"},
                                                              {"NewVersionLabel", "--.--"},
                                                              {"Label1", "Name :"},
                                                              {"BootFileLabel", "---"},
                                                              {"Label22", "Length :"},
                                                              {"BootFileLengthLabel", "0 Bytes"},
                                                              {"Label2", "Name :"},
                                                              {"WebFileLabel", "---"},
                                                              {"Label3", "Length :"},
                                                              {"WebFileLengthLabel", "0 Bytes"},
                                                              {"Label7", "Boot loader information"},
                                                              {"Label4", "Module status :"},
                                                              {"StatusLabel", "----"}};
    for (const auto &[name, text] : labels) {
        QLabel *label = child<QLabel>(form, name);
        // Checked before its text is read, with the name as the message, so a missing label is
        // named and does not end the program on a null pointer.
        QVERIFY2(label, name);
        QCOMPARE(label->text(), QString::fromLatin1(text));
    }
    const QList<std::pair<const char *, const char *>> buttons{{"ScanB", "Scan..."},
                                                               {"StartB", "Start"},
                                                               {"BOpenFileBin", "Change *.bin file..."},
                                                               {"BOpenFileWeb", "Change *.web file..."}};
    for (const auto &[name, text] : buttons)
        QCOMPARE(child<QPushButton>(form, name)->text(), QString::fromLatin1(text));
    QLineEdit *address = child<QLineEdit>(form, "EIPAdress");
    QCOMPARE(address->text(), QStringLiteral("192.168.16.100"));
    QVERIFY(address->isReadOnly());
    // Drawn as the read-only value it is: the window's background, not an edit's, and never
    // the first stop of the Tab chain.
    QCOMPARE(address->palette().color(QPalette::Base), form.palette().color(QPalette::Window));
    QVERIFY(!(address->focusPolicy() & Qt::TabFocus));
    QVERIFY(child<QPlainTextEdit>(form, "BootLoaderStateMemo")->isReadOnly());
    // With a maximum of 100 the values the other tests read are percentages.
    QCOMPARE(child<QProgressBar>(form, "PBLoadingFiles")->maximum(), 100);
    QCOMPARE(form.tcpPanelText(), QStringLiteral("TCP Communication"));
    QCOMPARE(form.httpPanelText(), QStringLiteral("HTTP Communication"));
    QVERIFY(form.findChild<QAction *>(QStringLiteral("ResetARP1")));
    QVERIFY(form.findChild<QAction *>(QStringLiteral("MenuAbout")));
}

void TestMainForm::startWithNothingSelected()
{
    test::ScriptedMessageBoxes boxes;
    test::ScriptedFileDialogs dialogs;
    flasher::TMainForm form(boxes, dialogs);
    form.show();
    // No module and no file: the click has to end in the memo line alone. The untouched TCP panel
    // at the end shows that no connection was reported.
    QTest::mouseClick(child<QPushButton>(form, "StartB"), Qt::LeftButton);
    QCOMPARE(memo(form), QStringList{QStringLiteral("No boot file or web file has been selected")});
    QVERIFY(boxes.shown().isEmpty());
    QVERIFY(buttonsEnabled(form));
    QCOMPARE(form.tcpPanelText(), QStringLiteral("TCP Communication"));
}

// The interactive start: the scan dialog first; a pick fills the window and shows it, Scan
// brings the dialog back.
void TestMainForm::scanDialogPickFillsTheWindow()
{
    const QHostAddress address = test::loopbackAddress(5);
    // Version 0x0001000A has 1 in its upper half and 10 in its lower, and the label must show it
    // as "1.10". A minor version above 9 tells decimal from hexadecimal digits and from a single
    // digit cut off.
    Module module(address, 0x00010002, 0x0001000A);
    QVERIFY(module.started());
    test::ScriptedMessageBoxes boxes;
    test::ScriptedFileDialogs dialogs;
    // Declared empty and filled only after the dialog is built, because the dialog's callback
    // needs the form. The callback holds a reference to the pointer, not its value, so it finds
    // the form once a pick is made; no pick may come before that.
    std::unique_ptr<flasher::TMainForm> form;
    discovery::TScanUDPForm scanDialog(discovery::ScanVariant::Upgrader, boxes,
                                       [&form](const discovery::TModule &picked) { form->moduleChosen(picked); });
    form = std::make_unique<flasher::TMainForm>(boxes, dialogs);
    form->setScanDialog(&scanDialog);
    // Sends the scan to the simulated module's address and port, so modules elsewhere on the
    // network cannot turn up in the list, which is expected to hold one row.
    scanDialog.setScanDestination(address, TestPorts.discovery);

    // Connected before show(), since showing the dialog is what starts the scan.
    QSignalSpy scanned(&scanDialog, &discovery::TScanUDPForm::scanFinished);
    scanDialog.show();
    QVERIFY(scanned.wait(5000));
    auto *list = scanDialog.findChild<QTreeWidget *>(QStringLiteral("DeviceListV"));
    QCOMPARE(list->topLevelItemCount(), 1);
    // An item view takes its mouse events on the viewport, so the click goes there, at the middle
    // of the first row. One click is a pick.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->topLevelItem(0)).center());

    QVERIFY(form->isVisible());
    QVERIFY(!scanDialog.isVisible());
    QCOMPARE(child<QLineEdit>(*form, "EIPAdress")->text(), address.toString());
    QCOMPARE(child<QLabel>(*form, "OldVersionLabel")->text(), QStringLiteral("1.10"));
    QCOMPARE(form->sequence().knownDevice().KnownDeviceType, 0x00010002);
    QCOMPARE(form->sequence().knownDevice().KnownDeviceVersion, 0x0001000A);

    QTest::mouseClick(child<QPushButton>(*form, "ScanB"), Qt::LeftButton);
    QVERIFY(scanDialog.isVisible());
    QVERIFY(!form->isVisible());
    // Waits for another scanFinished: coming back to the dialog scans again and does not just show
    // the old list.
    QVERIFY(scanned.wait(5000));
    QVERIFY(boxes.shown().isEmpty());
}

void TestMainForm::fileChoices()
{
    test::ScriptedMessageBoxes boxes;
    test::ScriptedFileDialogs dialogs;
    flasher::TMainForm form(boxes, dialogs);
    // The module is at 1.3 and the file below brings 1.9 for the same type, so opening it is an
    // upgrade and raises no question.
    form.moduleChosen(QStringLiteral("10.0.0.5"), QStringLiteral("1.3"), 0x00010003, static_cast<std::int32_t>(Type13));
    const Bytes boot = test::bootFileBytes(Type13, V1_9, 0x00010000, 40);
    const QString good = writeFile(QStringLiteral("fw.bin"), boot);
    const QString site = writeFile(QStringLiteral("site.web"), webBundle());

    // Queued before the click, because the scripted dialog takes its answer while the click is
    // being handled.
    dialogs.queueOpen({good});
    QTest::mouseClick(child<QPushButton>(form, "BOpenFileBin"), Qt::LeftButton);
    dialogs.queueOpen({site});
    QTest::mouseClick(child<QPushButton>(form, "BOpenFileWeb"), Qt::LeftButton);
    QCOMPARE(child<QLabel>(form, "BootFileLabel")->text(), QStringLiteral("fw.bin"));
    QCOMPARE(child<QLabel>(form, "NewVersionLabel")->text(), QStringLiteral("1.9"));
    QCOMPARE(child<QLabel>(form, "BootFileLengthLabel")->text(), QStringLiteral("%1 Bytes").arg(boot.size()));
    QCOMPARE(child<QLabel>(form, "WebFileLabel")->text(), QStringLiteral("site.web"));
    QCOMPARE(dialogs.openRequests().first().filter, QStringLiteral("Boot file (*.bin);;All files (*)"));
    QCOMPARE(dialogs.openRequests().last().filter, QStringLiteral("Web files (*.web);;All files (*)"));
    QCOMPARE(dialogs.openRequests().first().caption, QStringLiteral("Open boot file"));
    QCOMPARE(dialogs.openRequests().last().caption, QStringLiteral("Open web bundle"));
    QVERIFY(dialogs.openRequests().first().allowSeveral);

    // Two files picked at once: nothing happens.
    dialogs.queueOpen({good, good});
    QTest::mouseClick(child<QPushButton>(form, "BOpenFileBin"), Qt::LeftButton);
    // Holds for the whole test so far: neither the two good files nor the double pick showed a
    // box. The list checked at the end therefore begins with the first refusal.
    QVERIFY(boxes.shown().isEmpty());

    // Refused by name: the held files stay.
    QVERIFY(!form.OpenBootFile(writeFile(QStringLiteral("fw.BIN"), boot)));
    // The ending is compared with its case, so "site.WEB" is refused although its content is a
    // valid bundle.
    QVERIFY(!form.OpenWebFile(writeFile(QStringLiteral("site.WEB"), webBundle())));
    QVERIFY(!form.OpenWebFile(m_dir.filePath(QStringLiteral("missing.web"))));
    // A wrong name is turned away before the held file is touched; the refusals by content below
    // do drop it.
    QVERIFY(form.holdsBootFile());
    QCOMPARE(child<QLabel>(form, "WebFileLabel")->text(), QStringLiteral("site.web"));

    // Refused by content or by the module: no boot file held any more.
    Bytes shortFile = boot;
    // One byte less than the 34 that a boot file has beyond its payload, as the downgrade test
    // counts them.
    shortFile.resize(33);
    QVERIFY(!form.OpenBootFile(writeFile(QStringLiteral("short.bin"), shortFile)));
    QVERIFY(!form.holdsBootFile());
    QCOMPARE(child<QLabel>(form, "BootFileLabel")->text(), QStringLiteral("---"));
    // A well-formed file of another device type: the refusal comes from comparing it with the
    // module picked at the start.
    QVERIFY(!form.OpenBootFile(writeFile(QStringLiteral("other.bin"), test::bootFileBytes(0x00080000, V1_9, 0, 40))));
    QCOMPARE(boxes.shownTexts(),
             (QStringList{QStringLiteral("Error: Wrong extension file: *.bin"),
                          QStringLiteral("Error: Wrong extension file: *.web"),
                          QStringLiteral("Error: The *.web file does not exist."),
                          QStringLiteral("Error: This file is not valid !"),
                          QStringLiteral("Error: This file is not for this device !")}));
}

// Module 1.9, file 1.5: a downgrade within major 1, asked at open and again once the module has
// reported its version; then the whole run with the wait after the reset.
void TestMainForm::interactiveDowngradeAskedTwiceThenFullRun()
{
    const QHostAddress address = test::loopbackAddress(10);
    Module module(address, Type13, V1_9);
    QVERIFY(module.started());
    PickedWindow window(address);
    // References to the members of `window`, not copies, so answers queued here reach the form.
    auto &[boxes, dialogs, form] = window;
    QVERIFY(form.isVisible());

    // The payload is chosen so that the whole file has 0x2345 bytes, 9029. Its low and middle
    // bytes differ, so the activation packet checked below shows their order.
    const Bytes boot = test::bootFileBytes(Type13, V1_5, 0x00010000, 0x2345 - 34);
    // Answers the downgrade question that opening the file raises. Like the dialog's file it has
    // to be queued before the click.
    boxes.queueAnswer(true);
    dialogs.queueOpen({writeFile(QStringLiteral("fw.bin"), boot)});
    QTest::mouseClick(child<QPushButton>(form, "BOpenFileBin"), Qt::LeftButton);
    QVERIFY(form.holdsBootFile());
    const Bytes bundle = webBundle();
    QVERIFY(form.OpenWebFile(writeFile(QStringLiteral("site.web"), bundle)));

    // The bar as each memo line is written: it reaches 100 only with the run's last line.
    QList<std::pair<QString, int>> barAtLine;
    auto *bar = child<QProgressBar>(form, "PBLoadingFiles");
    auto *status = child<QLabel>(form, "StatusLabel");
    QStringList statusAtUploadStart;
    // Connected before Start, so the first line is caught too. The bar and the status are read
    // inside the signal, because a moment later they already belong to the next step.
    connect(&form, &flasher::TMainForm::memoLineWritten, this,
            [&barAtLine, &statusAtUploadStart, bar, status](const QString &line) {
                barAtLine.append({line, bar->value()});
                // Fits both "Uploading boot file" and "Uploading web file", hence the two entries
                // expected further down.
                if (line.startsWith(QLatin1String("Uploading")))
                    statusAtUploadStart << status->text();
            });
    // For the second downgrade question, which comes once the module has told its version. The
    // warning about power is shown between the two, and no answer is queued for it.
    boxes.queueAnswer(true);
    QTest::mouseClick(child<QPushButton>(form, "StartB"), Qt::LeftButton);
    // The click returns while the run is still going on in the event loop, and by then the buttons
    // are already off. Without this check the wait below could end at once and take the state
    // before the run for its end.
    QVERIFY(!buttonsEnabled(form));
    QTRY_VERIFY_WITH_TIMEOUT(buttonsEnabled(form), FlashRunMs);
    int previous = 0;
    for (const auto &[line, value] : std::as_const(barAtLine)) {
        // Equal values are allowed, as several lines can come without progress between them; a
        // step back is not. The line's text is the message, so a failure tells where the bar went
        // wrong.
        QVERIFY2(value >= previous, qPrintable(line));
        QVERIFY2(value < 100 || line.startsWith(QLatin1String("Finished:")), qPrintable(line));
        previous = value;
    }
    QCOMPARE(barAtLine.last().second, 100);
    // The web upload starts with no word left from the boot file's.
    QCOMPARE(statusAtUploadStart, (QStringList{QStringLiteral("----"), QStringLiteral("----")}));

    QCOMPARE(boxes.shownTexts(),
             (QStringList{
                 QStringLiteral("Warning: You are downgrading ! Continue?"),
                 QStringLiteral("TarnFlasher: WARNING - Do not remove power or network connection during uploading."),
                 QStringLiteral("Warning: You are downgrading ! Continue?")}));
    // Return on either question must not downgrade the module.
    QVERIFY(boxes.shown().at(0).defaultNo);
    QVERIFY(boxes.shown().at(2).defaultNo);
    // The version check stands here twice, before the upload and after the reset. The countdown is
    // a single line rewritten in place, so what remains of it is its last state, 0s.
    QCOMPARE(memo(form),
             (QStringList{QStringLiteral("Check version firmware"), QStringLiteral("Uploading boot file"),
                          QStringLiteral("Boot file uploaded"), QStringLiteral("Boot file test with HTTP"),
                          QStringLiteral("Test => OK"), QStringLiteral("Activating boot file"),
                          QStringLiteral("Boot file activated"), QStringLiteral("Reseting processor"),
                          QStringLiteral("Processor reseted"), QStringLiteral("Waiting 0s - flashing"),
                          QStringLiteral("Check version firmware"), QStringLiteral("Uploading web file"),
                          QStringLiteral("Web pages uploaded"),
                          QStringLiteral("Finished: version 1.9 before, version 1.5 now; web pages uploaded.")}));
    // Version read, boot record upload, activation, reset, version read after the wait, web upload.
    QCOMPARE(module.wireOrder(),
             QStringLiteral("main:0021/0001 web:0031 web:0032 web:003a main:0021/02 "
                            "main:0021/0001 web:0031 web:0032"));
    // The size, 0x2345 bytes, least significant byte first.
    const auto activation = std::find_if(module.received().begin(), module.received().end(),
                                         [](const Received &r) { return r.command == 0x003A; });
    // The wire order above has already shown that a 003a packet came, so the iterator points at
    // one.
    QCOMPARE(test::hexText(activation->data), test::hexText("45 23 00"));
    // Asks the simulated module itself, so the version is not just what the window claims. The
    // label and the known device below must have followed from the second version read.
    QCOMPARE(module.core().firmwareVersion(), V1_5);
    QCOMPARE(child<QLabel>(form, "OldVersionLabel")->text(), QStringLiteral("1.5"));
    QCOMPARE(form.sequence().knownDevice().KnownDeviceVersion, static_cast<std::int32_t>(V1_5));
    QCOMPARE(form.httpPanelText(), QStringLiteral("HTTP - Get Success"));
    QCOMPARE(child<QProgressBar>(form, "PBLoadingFiles")->value(), 100);
}

void TestMainForm::automaticWebOnly()
{
    const QHostAddress address = test::loopbackAddress(20);
    Module module(address, Type13, V1_9);
    QVERIFY(module.started());
    test::ScriptedMessageBoxes boxes;
    test::ScriptedFileDialogs dialogs;
    flasher::TMainForm form(boxes, dialogs);
    const Bytes bundle = webBundle();
    // The empty path stands for no boot file, so the run is the web upload and nothing else; RunMs
    // is enough because no reset is waited for.
    runAutomatic(form, address, {}, writeFile(QStringLiteral("site.web"), bundle), RunMs);

    QCOMPARE(form.exitStatus(), 0);
    QVERIFY(boxes.shown().isEmpty());
    QCOMPARE(memo(form),
             (QStringList{QStringLiteral("Uploading web file"), QStringLiteral("Web pages uploaded"),
                          QStringLiteral("Finished: web pages uploaded; the firmware is unchanged.")}));
    // No version read and no reset either: without a boot file the module's main port is left
    // alone.
    QVERIFY(!module.anyOnPort(TestPorts.main));
    // The last block goes out just before the tool closes the connection; the module, in this
    // same process, reads it on a later turn of the event loop.
    QTRY_VERIFY(module.lastUpload().size() >= bundle.size());
    Bytes sent = module.lastUpload();
    // Blocks are whole, so the last one is filled up after the bundle's end, and that filling must
    // be zeros. It is checked first and then cut off, which lets the rest be compared with the
    // bundle as it is.
    QVERIFY(std::all_of(sent.begin() + static_cast<std::ptrdiff_t>(bundle.size()), sent.end(),
                        [](std::uint8_t b) { return b == 0; }));
    sent.resize(bundle.size());
    QCOMPARE(test::hexText(sent), test::hexText(bundle));
    QCOMPARE(child<QProgressBar>(form, "PBLoadingFiles")->value(), 100);
}

// Each row is one automatic run with both files against a module of type 1.3 at version 1.9.
// `fault` is a comma-separated list, empty for a sound module; `shown` holds the expected message
// boxes; `lastStep` is the memo line before the last, empty when it is not checked. {address} in
// `lastLine` is filled in by the test, as the address differs from row to row.
void TestMainForm::automaticFailures_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<quint32>("fileType");
    QTest::addColumn<quint32>("fileVersion");
    QTest::addColumn<QStringList>("shown");
    QTest::addColumn<QString>("lastStep");
    QTest::addColumn<QString>("lastLine");

    const QStringList none;
    // The module is sound here: the run ends on comparing the file with the module's answer, so
    // the version check is the last step in the memo.
    QTest::newRow("wrong-device-type")
        << QString() << quint32{0x00080000} << V2_0
        << QStringList{QStringLiteral("Error: This file is not for this device !")}
        << QStringLiteral("Check version firmware")
        << QStringLiteral("Failed: This file is not for this device ! The firmware is unchanged (version 1.9).");
    // 0x00000009 is version 0.9: its upper half, 0, is below the module's 1. That ends the run
    // with an error, while a step back within the same major version, as in the next row, is let
    // through.
    QTest::newRow("downgrade-across-major")
        << QString() << Type13 << quint32{0x00000009}
        << QStringList{QStringLiteral("Error: You can not downgrade to this version !")}
        << QStringLiteral("Check version firmware")
        << QStringLiteral("Failed: You can not downgrade to this version ! The firmware is unchanged (version 1.9).");
    // Taken without a question in the automatic run; the 404 then ends it before activation.
    QTest::newRow("downgrade-within-major-unasked")
        << QStringLiteral("hex-404") << Type13 << V1_5 << none << QStringLiteral("Test => ERROR")
        << QStringLiteral("Failed: boot file test: the web server answered with an error status. The firmware is "
                          "unchanged (version 1.9).");
    // The record is read back without trouble but differs in content; the next row fails on the
    // web server's status. The two causes have their own words in the last line.
    QTest::newRow("corrupted-hex") << QStringLiteral("corrupt-hex") << Type13 << V2_0 << none
                                   << QStringLiteral("Test => ERROR")
                                   << QStringLiteral("Failed: boot file test: the record differs from the boot file "
                                                     "sent. The firmware is unchanged (version 1.9).");
    QTest::newRow("hex-404") << QStringLiteral("hex-404") << Type13 << V2_0 << none << QStringLiteral("Test => ERROR")
                             << QStringLiteral("Failed: boot file test: the web server answered with an error status. "
                                               "The firmware is unchanged (version 1.9).");
    QTest::newRow("upload-cut-short")
        << QStringLiteral("close-upload=1") << Type13 << V2_0 << none
        << QStringLiteral("Boot file upload ended before its last block")
        << QStringLiteral(
               "Failed: the boot file upload ended before its last block. The firmware is unchanged (version 1.9).");
    // The version read decoded whatever its shape; the 404 then ends the run.
    QTest::newRow("version-before-type") << QStringLiteral("version-swapped,hex-404") << Type13 << V2_0 << none
                                         << QStringLiteral("Test => ERROR")
                                         << QStringLiteral("Failed: boot file test: the web server answered with an "
                                                           "error status. The firmware is unchanged (version 1.9).");
    QTest::newRow("replies-split-after-bad-copies")
        << QStringLiteral("byte-by-byte,bad-checksum,hex-404") << Type13 << V2_0 << none
        << QStringLiteral("Test => ERROR")
        << QStringLiteral("Failed: boot file test: the web server answered with an error status. The firmware is "
                          "unchanged (version 1.9).");
    // The box reports the unknown variable and the run carries on: the version is read, the upload
    // goes out, and it is the 404 that ends it.
    QTest::newRow("unknown-variable-in-reply")
        << QStringLiteral("unknown-variable,hex-404") << Type13 << V2_0
        << QStringList{QStringLiteral("IP Packet error: Unknown variable")} << QStringLiteral("Test => ERROR")
        << QStringLiteral("Failed: boot file test: the web server answered with an error status. The firmware is "
                          "unchanged (version 1.9).");
    // 28010 is the main port in TestPorts and has to follow it if that changes, as does 28004 in
    // the next row. The version was not read here, so the last line names none.
    QTest::newRow("silent-main-port")
        << QStringLiteral("silent=28010") << Type13 << V2_0 << none << QString()
        << QStringLiteral("Failed: no answer from the module at {address} within 1 s. The firmware is unchanged.");
    // The upload session's bound ends the boot file's upload: nothing is activated after it.
    QTest::newRow("silent-upload-port")
        << QStringLiteral("silent=28004") << Type13 << V2_0 << none << QStringLiteral("Uploading boot file")
        << QStringLiteral(
               "Failed: no answer from the module at {address} within 1 s. The firmware is unchanged (version 1.9).");
}

void TestMainForm::automaticFailures()
{
    QFETCH(QString, fault);
    QFETCH(quint32, fileType);
    QFETCH(quint32, fileVersion);
    QFETCH(QStringList, shown);
    QFETCH(QString, lastStep);
    QFETCH(QString, lastLine);

    sim::Faults faults;
    // Without SkipEmptyParts an empty string would split into one empty name and the rows without
    // a fault would ask for a fault called "".
    QVERIFY(test::addFaults(faults, fault.split(QLatin1Char(','), Qt::SkipEmptyParts)));
    // Static, because the function is called anew for each row: the count goes on and the 11 rows
    // get the addresses numbered 31 to 41, clear of 20 and 60 in the tests around it.
    static int row = 0;
    const QHostAddress address = test::loopbackAddress(30 + ++row);
    Module module(address, Type13, V1_9, faults);
    QVERIFY(module.started());
    test::ScriptedMessageBoxes boxes;
    test::ScriptedFileDialogs dialogs;
    flasher::TMainForm form(boxes, dialogs);
    // One second, the figure the two silent rows expect in "within 1 s". It also lets a silent
    // port end the run well inside RunMs.
    form.sequence().setStepTimeout(1000);
    const QString boot =
        writeFile(QStringLiteral("fw.bin"), test::bootFileBytes(fileType, fileVersion, 0x00010000, 200));
    const QString web = writeFile(QStringLiteral("site.web"), webBundle());
    runAutomatic(form, address, boot, web, RunMs);

    QCOMPARE(form.exitStatus(), 1);
    QCOMPARE(boxes.shownTexts(), shown);
    const QStringList lines = memo(form);
    // The final line is always the outcome, so the step at which the run stopped is the one before
    // it.
    if (!lastStep.isEmpty())
        QCOMPARE(lines.at(lines.size() - 2), lastStep);
    // Works on a copy, since replace() changes the string it is called on. In rows without
    // {address} the text stays as it is.
    QCOMPARE(lines.last(), QString(lastLine).replace(QStringLiteral("{address}"), address.toString()));
    // The web file was given too, so a failed boot file must also keep the web upload from going
    // ahead.
    QVERIFY(!memo(form).contains(QStringLiteral("Web pages uploaded")));
    QVERIFY(!module.activationSent());
    // Both ends are asked: the packet was not sent, and the module's own state holds no activated
    // image.
    QVERIFY(!module.core().imageActivated());
    QVERIFY(noButtonEnabled(form));
    // Emptied, and saying why, not left part-filled like a run that pauses.
    auto *bar = child<QProgressBar>(form, "PBLoadingFiles");
    QCOMPARE(bar->value(), 0);
    QCOMPARE(bar->text(), QStringLiteral("Failed"));
}

// After the fixed wait the module is asked again once a second, the memo saying for how long,
// until the bound from the reset has passed.
void TestMainForm::moduleThatNeverComesBack()
{
    sim::Faults faults;
    // The module takes the upload and the reset and then stays away, so the run gets further than
    // the failures above and ends after the activation.
    faults.noReturn = true;
    const QHostAddress address = test::loopbackAddress(60);
    Module module(address, Type13, V1_9, faults);
    QVERIFY(module.started());
    test::ScriptedMessageBoxes boxes;
    test::ScriptedFileDialogs dialogs;
    flasher::TMainForm form(boxes, dialogs);
    // Three seconds beyond the fixed wait: 16 + 3 gives the 19 s that the memo names, with room
    // for a few attempts at one per second.
    constexpr int BoundMs = flasher::UpgradeSequence::FlashWaitMs + 3000;
    form.setRebootTimeout(BoundMs);
    runAutomatic(form, address, writeFile(QStringLiteral("fw.bin"), test::bootFileBytes(Type13, V2_0, 0x00010000, 100)),
                 writeFile(QStringLiteral("site.web"), webBundle()), FlashRunMs);

    QCOMPARE(form.exitStatus(), 1);
    const QStringList lines = memo(form);
    // Third from the end: the finished countdown, then the single line of the attempts, then the
    // outcome.
    QCOMPARE(lines.at(lines.size() - 3), QStringLiteral("Waiting 0s - flashing"));
    // One line for all the attempts, rewritten; the seconds are the clock's.
    const QRegularExpression waited(QStringLiteral("^Waiting for the module to answer: 1[6-9]s since the reset "
                                                   "\\(at most 19s\\)$"));
    // 1[6-9] covers 16 to 19, from the end of the fixed wait to the bound; the exact second
    // depends on when the last attempt was made.
    QVERIFY2(waited.match(lines.at(lines.size() - 2)).hasMatch(), qPrintable(lines.at(lines.size() - 2)));
    QVERIFY2(
        lines.last().startsWith(
            QStringLiteral("Failed: the module at %1 did not answer within 19 s of the reset").arg(address.toString())),
        qPrintable(lines.last()));
    // After the activation the run can no longer say that the firmware is unchanged, so it gives
    // the version before and admits that the present one is not known.
    QVERIFY(lines.last().endsWith(QStringLiteral("Before: version 1.9; now: not known.")));
    QCOMPARE(child<QProgressBar>(form, "PBLoadingFiles")->text(), QStringLiteral("Failed"));
    QCOMPARE(form.tcpPanelText(), QStringLiteral("TCP - Error of connection"));
}

// Closing the window mid-run asks, No (go on) the default; the run goes on to its end, whose bar
// and panels say it failed. Once idle the window closes without a word, and a new file clears
// the last run's results.
void TestMainForm::closingDuringARunAsksFirst()
{
    sim::Faults faults;
    // The fault ends the run at the read-back, before activation, so no wait for flashing follows
    // and RunMs is enough.
    QVERIFY(sim::addFault(faults, "corrupt-hex"));
    const QHostAddress address = test::loopbackAddress(70);
    Module module(address, Type13, V1_9, faults);
    QVERIFY(module.started());
    PickedWindow window(address);
    auto &[boxes, dialogs, form] = window;
    QVERIFY(
        form.OpenBootFile(writeFile(QStringLiteral("fw.bin"), test::bootFileBytes(Type13, V2_0, 0x00010000, 4000))));
    QVERIFY(form.OpenWebFile(writeFile(QStringLiteral("site.web"), webBundle())));

    // The operator closes the window as the boot file's upload begins, then thinks better of it.
    bool visibleAfterClose = false;
    connect(&form, &flasher::TMainForm::memoLineWritten, this, [&](const QString &line) {
        // Reacts to this one line, so the window is closed once, while the upload is under way.
        if (line != QLatin1String("Uploading boot file"))
            return;
        boxes.queueAnswer(false);
        form.close();
        // Kept in a variable and checked after the run: the No must have left the window open at
        // that very moment, not just at the end.
        visibleAfterClose = form.isVisible();
    });
    QTest::mouseClick(child<QPushButton>(form, "StartB"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(buttonsEnabled(form), RunMs);
    QVERIFY(visibleAfterClose);
    // The warning about power at the start is the first box, the question about closing the
    // second.
    QCOMPARE(boxes.shown().size(), 2);
    const ScriptedMessageBoxes::Shown &question = boxes.shown().at(1);
    QCOMPARE(question.caption, QStringLiteral("TarnFlasher"));
    QCOMPARE(question.text,
             QStringLiteral("The upgrade is under way: uploading the boot file.\n"
                            "Stopping now lets the upload end first: the module then keeps its old firmware, with the "
                            "boot file's record as its web pages.\n\nStop the upgrade and close?"));
    QVERIFY(question.defaultNo);
    QCOMPARE(memo(form).mid(memo(form).size() - 2),
             (QStringList{QStringLiteral("Test => ERROR"),
                          QStringLiteral("Failed: boot file test: the record differs from the boot file sent. The "
                                         "firmware is unchanged (version 1.9).")}));
    auto *bar = child<QProgressBar>(form, "PBLoadingFiles");
    QCOMPARE(bar->value(), 0);
    QCOMPARE(bar->text(), QStringLiteral("Failed"));
    // The GET worked; the panel does not let that pass for the test's result.
    QCOMPARE(form.httpPanelText(), QStringLiteral("HTTP - Get Success; the record differs"));
    auto *status = child<QLabel>(form, "StatusLabel");
    // Makes sure the upload left a word in the status, so that finding "----" again after the new
    // file shows it was really cleared.
    QVERIFY(status->text() != QLatin1String("----"));

    // A new file: nothing of the last run stays beside it.
    dialogs.queueOpen({writeFile(QStringLiteral("fw2.bin"), test::bootFileBytes(Type13, V2_0, 0x00010000, 40))});
    QTest::mouseClick(child<QPushButton>(form, "BOpenFileBin"), Qt::LeftButton);
    QCOMPARE(child<QPlainTextEdit>(form, "BootLoaderStateMemo")->toPlainText(), QString());
    QCOMPARE(bar->value(), 0);
    // The bar's own percentage is back in place of "Failed". The value alone would not show this,
    // as it was 0 before too.
    QCOMPARE(bar->text(), QStringLiteral("0%"));
    QCOMPARE(status->text(), QStringLiteral("----"));

    // Idle: the window closes without a question.
    QVERIFY(form.close());
    QVERIFY(!form.isVisible());
    // Still the two boxes from the run, so closing an idle window added none.
    QCOMPARE(boxes.shown().size(), 2);
}

// Yes to the question: the upload under way ends, nothing follows it, and the window closes
// with the run; the memo says what was under way and what the module is left with.
void TestMainForm::closingStopsWhereTheModuleIsWhole()
{
    const QHostAddress address = test::loopbackAddress(71);
    Module module(address, Type13, V1_9);
    QVERIFY(module.started());
    PickedWindow window(address);
    auto &[boxes, dialogs, form] = window;
    const Bytes boot = test::bootFileBytes(Type13, V2_0, 0x00010000, 4000);
    QVERIFY(form.OpenBootFile(writeFile(QStringLiteral("fw.bin"), boot)));
    connect(&form, &flasher::TMainForm::memoLineWritten, this, [&](const QString &line) {
        if (line != QLatin1String("Uploading boot file"))
            return;
        // Yes this time. close() is still refused at that moment, because the upload has to end
        // first; the window closes by itself when the run does.
        boxes.queueAnswer(true);
        QVERIFY(!form.close());
    });
    QTest::mouseClick(child<QPushButton>(form, "StartB"), Qt::LeftButton);
    // The run ends here with the window hidden, so that is what is waited for, not the buttons.
    QTRY_VERIFY_WITH_TIMEOUT(!form.isVisible(), RunMs);
    // The note on closing stands between the start of the upload and its end, and neither the HTTP
    // test nor the activation comes after it.
    QCOMPARE(memo(form),
             (QStringList{QStringLiteral("Check version firmware"), QStringLiteral("Uploading boot file"),
                          QStringLiteral("Closing while uploading the boot file. Stopping now lets the upload end "
                                         "first: the module then keeps its old firmware, with the boot file's record "
                                         "as its web pages."),
                          QStringLiteral("Boot file uploaded"),
                          QStringLiteral("Failed: interrupted. The firmware is unchanged (version 1.9).")}));
    // A run the operator ended is marked differently from one that went wrong, though its last
    // memo line begins with "Failed:" as well.
    QCOMPARE(child<QProgressBar>(form, "PBLoadingFiles")->text(), QStringLiteral("Stopped"));
    // The whole record went out; nothing after it.
    QTRY_VERIFY(module.lastUpload().size() >= boot.size() + 2);
    // Asked after the whole record has arrived, so a missing activation does not just mean that
    // the packets are still on their way.
    QVERIFY(!module.activationSent());
}

// The window and its controls are widgets, so this test needs a full application object, not the
// GUI-less one of tst_httpboottest.cpp.
QTEST_MAIN(TestMainForm)
#include "tst_mainform.moc"
