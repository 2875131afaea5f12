// The settings column of the "Main port" page: the bytes each button writes to a real
// connection, its questions and errors, and how the decoder shows the module's settings.
#include "configpage.h"
#include "settingspage.h"

#include "common/errorreporter.h"
#include "config/mainport.h"
#include "netclient/tcpclient.h"
#include "support/controls.h"
#include "support/hex.h"
#include "support/modulepeer.h"
#include "support/scriptedprogram.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>

#include <algorithm>
#include <memory>

using namespace tarn;
using namespace tarn::test;

namespace {

// The longest a wait may take. The waits end as soon as their condition holds, so only a failing
// test uses all of it.
constexpr int WaitMs = 5000;

// A read of the device type alone: no button of the page sends it, so once it has arrived
// every byte a click sent before it has arrived too.
const char *const Marker = "00 21 00 00 00 01 00 FF DD";

// The page in its window, its connection to the module's end of a loopback socket, and the
// boxes and error handler of the program.
struct Fixture : ScriptedProgram {
    // The order of these members matters: the main port refers to the session, and the page to
    // both and to the boxes and dialogs of the base, which is constructed before any member.
    // Destruction runs the other way, so the page goes before what it uses.
    config::ModuleSession session;
    config::MainPort mainPort{session};
    config::ConfigPage page{config::PageContext{session, mainPort, boxes, dialogs}};
    ModulePeer module;

    // Opens the main port to the module and waits for both ends, since the module's socket may be
    // accepted later than the session reports its connection. Until this is called the page has no
    // connection, which some tests rely on.
    bool connect()
    {
        if (!module.listen())
            return false;
        session.open(module.address(), config::Port::Main, module.port());
        return QTest::qWaitFor([this] { return session.isConnected() && module.socket; }, WaitMs);
    }

    // What reached the module between the last call and now.
    QString sentSinceLast()
    {
        // The marker goes straight through the session, not through the page. TCP keeps the order,
        // so once the received bytes end with it, all that stands before it is what the page
        // wrote; an empty result proves that a click sent nothing.
        session.send(config::Port::Main, asQByteArray(bytesFromHex(Marker)));
        const QByteArray marker = asQByteArray(bytesFromHex(Marker));
        // On a time-out the text returned matches no expected bytes, so the caller's comparison
        // fails and shows the reason.
        if (!QTest::qWaitFor([&] { return module.received.endsWith(marker); }, WaitMs))
            return QStringLiteral("(marker never arrived)");
        // The marker is cut off and the record emptied, so the next call starts from nothing.
        // After a click on SaveSetB, for example, "00 22 00 00 00 01 03 FC DC" remains.
        const QByteArray sent = module.received.chopped(marker.size());
        module.clear();
        return hexText(sent);
    }

    // The control of this name if it is a T: the callers probe for the kind of a setting's control.
    template <typename T>
    T *control(const QString &name) const
    {
        // findChild() gives null when the name belongs to an object of another type. set() and
        // shown() try one type after the other on that ground.
        return page.findChild<T *>(name);
    }

    void click(const QString &button) const
    {
        // The click is delivered before this returns, so whatever the button's handler does
        // directly, boxes included, has happened by then.
        QTest::mouseClick(findControl<QPushButton>(page, button), Qt::LeftButton);
    }

    // "IP0_Edit=300", "BaudCB=1" (an item index), "BaudCB=typed:1234" (typed, then Return),
    // "CBFlowCtrl=1", "TimeEdit=10", "focus=BaudCB":
    // set as the operator would.
    void set(const QString &assignment) const
    {
        // Only the first '=' separates the two parts, so a value may contain others.
        // "NameMod_Edit=" gives an empty value, which clears the field.
        const QString name = assignment.section(u'=', 0, 0);
        const QString value = assignment.section(u'=', 1);
        if (name == u"focus") {
            control<QWidget>(value)->setFocus();
            return;
        }
        if (auto *edit = control<QLineEdit>(name)) {
            // The old text is deleted by a key of its own, because typing an empty value would
            // press no key and leave the default standing.
            edit->selectAll();
            QTest::keyClick(edit, Qt::Key_Delete);
            // Typed; a text beyond the keyboard's Latin-1 keys is pasted.
            if (std::all_of(value.cbegin(), value.cend(), [](QChar c) { return c.unicode() < 0x80; }))
                QTest::keyClicks(edit, value);
            else
                edit->insert(value);
        } else if (auto *spin = control<QSpinBox>(name)) {
            // setValue() keeps the number within the range of the spin box.
            spin->setValue(value.toInt());
        } else if (auto *combo = control<QComboBox>(name)) {
            // The text goes in by keyboard, replacing what the box shows, and Return commits it as
            // an operator would. mid(6) skips the six characters of "typed:".
            if (value.startsWith(u"typed:")) {
                combo->lineEdit()->selectAll();
                QTest::keyClicks(combo, value.mid(6));
                QTest::keyClick(combo, Qt::Key_Return);
            } else {
                combo->setCurrentIndex(value.toInt());
            }
        } else if (auto *box = control<QCheckBox>(name)) {
            // "1" ticks the box; any other value clears it.
            box->setChecked(value == u'1');
        } else {
            // QFAIL records the failure and leaves this function only. The test that called it
            // goes on to its next line.
            QFAIL(qPrintable(u"no control " + name));
        }
    }

    // What the operator reads: a label's or an edit's text; rows of edits joined as shown.
    QString shown(const QString &name) const
    {
        const auto joined = [this](const char *format, int count, QChar separator) {
            QStringList parts;
            for (int i = 0; i < count; ++i)
                parts << control<QLineEdit>(QString::fromLatin1(format).arg(i))->text();
            return parts.join(separator);
        };
        // The joined names come first because no single control bears them; the look-ups by type
        // at the end take the name as it is.
        if (name == u"IP")
            return joined("IP%1_Edit", 4, u'.');
        if (name == u"SubM")
            return joined("SubM%1_Edit", 4, u'.');
        if (name == u"MAC")
            return joined("MAC%1_Edit", 6, u'-');
        if (name == u"UART") {
            // Text and index are both shown because the box is editable: "9600 #-1" is a rate
            // standing there as text with no item selected, "9600 #1" is the item itself.
            const auto *baud = control<QComboBox>(QStringLiteral("BaudCB"));
            const bool flow = control<QCheckBox>(QStringLiteral("CBFlowCtrl"))->isChecked();
            return QStringLiteral("%1 #%2%3")
                .arg(baud->currentText())
                .arg(baud->currentIndex())
                .arg(flow ? QStringLiteral(" flow") : QString());
        }
        if (const auto *label = control<QLabel>(name))
            return label->text();
        if (const auto *edit = control<QLineEdit>(name))
            return edit->text();
        if (const auto *spin = control<QSpinBox>(name))
            return QString::number(spin->value());
        // An unknown name comes back as a text, so the caller's comparison fails and names the
        // control it could not find.
        return u"no control " + name;
    }
};

} // namespace

// init() and cleanup() run around every test and every row of a table, so each row has a new page
// with its defaults and no connection. The order of the rows therefore does not matter.
class TestSettingsPage : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<Fixture> m_f;

private Q_SLOTS:
    void init()
    {
        m_f = std::make_unique<Fixture>();
        m_f->page.show();
        // Mouse, keyboard and focus need a window that is really on the screen, and so does
        // isVisible() in the last test.
        QVERIFY(QTest::qWaitForWindowExposed(&m_f->page));
    }
    // Runs after a failed test as well, so its window and its connection are gone before the next
    // page is made.
    void cleanup() { m_f.reset(); }

    void opensWithTheDefaults_data();
    void opensWithTheDefaults();
    void buttonsWriteOneVariable_data();
    void buttonsWriteOneVariable();
    void tcpTimeoutBelowThirty_data();
    void tcpTimeoutBelowThirty();
    void nonNumberStopsTheWrite_data();
    void nonNumberStopsTheWrite();
    void nothingWithoutAConnection();
    void decoderShowsTheSettings_data();
    void decoderShowsTheSettings();
    void unknownVariableEndsTheReply();
    void supplyControlsOnTheBoxOnly();
};

void TestSettingsPage::opensWithTheDefaults_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("text");
    const std::pair<const char *, const char *> rows[] = {
        {"LVersion", "0.0"},          {"UART", "9600 #-1"}, // the rate as text, no item selected
        {"TimeEdit", "60"},           {"IP", "192.168.16.128"},  {"SubM", "255.255.255.0"},
        {"MAC", "00-00-00-AA-AA-AA"}, {"NameMod_Edit", ""},      {"SupplyVoltL1", "Supply voltage:"},
        {"SupplyVoltL2", "00.00[V]"}, {"WarningL1", "Warning:"}, {"WarningL2", "---"},
    };
    // The control's name is the name of the row, so each may appear only once in the list.
    for (const auto &[control, text] : rows)
        QTest::newRow(control) << QString::fromLatin1(control) << QString::fromLatin1(text);
}

void TestSettingsPage::opensWithTheDefaults()
{
    QFETCH(QString, control);
    QFETCH(QString, text);
    QCOMPARE(m_f->shown(control), text);
    // The buttons' captions, trailing spaces included, and the read-only MAC row.
    const std::pair<const char *, const char *> buttons[] = {
        {"ChangeBaudB", "Change "},
        {"ChangeTimeB", "Change "},
        {"ChangeIPB", "Change "},
        {"ChangeSubMaskB", "Change "},
        {"ChangeNameModB", "Change"},
        {"VoltWarningReadB", "Read"},
        {"ReadSetB", "Read actual settings"},
        {"SaveSetB", "Save user settings "},
        {"RestoreSetB", "Restore user settings"},
        {"RestoreFacSetB", "Restore factory settings"},
    };
    // A caption is compared in full, so a change in its spaces counts as a change.
    for (const auto &[name, caption] : buttons)
        QCOMPARE(m_f->control<QPushButton>(QString::fromLatin1(name))->text(), QString::fromLatin1(caption));
    // One edit stands for the MAC row here.
    QVERIFY(m_f->control<QLineEdit>(QStringLiteral("MAC3_Edit"))->isReadOnly());
    QVERIFY(m_f->control<QComboBox>(QStringLiteral("BaudCB"))->isEditable());
    QCOMPARE(m_f->control<QCheckBox>(QStringLiteral("CBFlowCtrl"))->text(), QStringLiteral("Enable flow control"));
}

void TestSettingsPage::buttonsWriteOneVariable_data()
{
    QTest::addColumn<QStringList>("settings");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("sent");
    // The expected bytes go through hexText() like those that sentSinceLast() returns, so the
    // spacing of the literals has no effect. The settings are read as UTF-8 because a name among
    // them has characters beyond ASCII.
    const auto row = [](const char *name, std::initializer_list<const char *> settings, const char *button,
                        const char *sent) {
        QStringList texts;
        for (const char *setting : settings)
            texts << QString::fromUtf8(setting);
        QTest::newRow(name) << texts << QString::fromLatin1(button) << hexText(sent);
    };
    // The module's published byte examples, and checksums worked out from the frame's rule.
    row("uart-9600-flow", {"BaudCB=1", "CBFlowCtrl=1"}, "ChangeBaudB", "00 22 00 00 00 02 16 81 E9 5A");
    // The byte after 0x16 holds the item's index, with 0x80 added for flow control: index 1 with
    // flow is 81 in the row above. Nothing is selected here, the index is -1, and 00 is written.
    // Having the focus in the box does not select an item.
    row("uart-nothing-selected", {"focus=BaudCB"}, "ChangeBaudB", "00 22 00 00 00 02 16 00 E9 DB");
    // A rate typed into the box is no item of the list: the module's index 0 is written.
    row("uart-typed-rate", {"BaudCB=typed:1234"}, "ChangeBaudB", "00 22 00 00 00 02 16 00 E9 DB");
    // 60 is 3C, and the checksum is the complement of the sum of the 16-bit words: 0022 + 0002 +
    // 143C = 1460, which gives EB 9F.
    row("timeout-60", {}, "ChangeTimeB", "00 22 00 00 00 02 14 3C EB 9F");
    row("address", {}, "ChangeIPB", "00 22 00 00 00 05 12 C0 A8 10 80 C5 07");
    // A part of the address goes out as one byte, its low eight bits: 300 - 256 = 44, which is 2C.
    // No box appears, as the text is a number.
    row("address-part-300", {"IP0_Edit=300"}, "ChangeIPB", "00 22 00 00 00 05 12 2C A8 10 80 C5 9B");
    // This sum overflows 16 bits: 0022 + 0005 + 13FF + FFFF = 11425. The carry is added back at
    // the low end, giving 1426, and its complement is EB D9.
    row("mask", {}, "ChangeSubMaskB", "00 22 00 00 00 05 13 FF FF FF 00 EB D9");
    // The name has a fixed width of 16 bytes, so Q to T are left out. The data length 11 is 17 in
    // decimal: the identifier 0x15 and the 16 characters.
    row("name-20-chars", {"NameMod_Edit=ABCDEFGHIJKLMNOPQRST"}, "ChangeNameModB",
        "00 22 00 00 00 11 15 41 42 43 44 45 46 47 48 49 4A 4B 4C 4D 4E 4F 50 A0 8A");
    // Three characters are filled up with thirteen spaces, so the packet is as long as that of a
    // full name.
    row("name-3-chars", {"NameMod_Edit=Tar"}, "ChangeNameModB",
        "00 22 00 00 00 11 15 54 61 72 20 20 20 20 20 20 20 20 20 20 20 20 20 A8 45");
    // An empty name is written too, as sixteen spaces, and not refused.
    row("name-empty", {"NameMod_Edit="}, "ChangeNameModB",
        "00 22 00 00 00 11 15 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 E9 CB");
    // 8-bit characters go out as their Latin-1 codes; the euro sign has none.
    row("name-latin1", {"NameMod_Edit=Gr\u00FC\u00DFe \u20AC"}, "ChangeNameModB",
        "00 22 00 00 00 11 15 47 72 FC DF 65 20 3F 20 20 20 20 20 20 20 20 20 D7 63");
    // Saving and both restores are writes of a variable without a value, so the data is the
    // identifier alone and its length is 1.
    row("save", {}, "SaveSetB", "00 22 00 00 00 01 03 FC DC");
    row("restore-user", {}, "RestoreSetB", "00 22 00 00 00 01 04 FB DC");
    row("restore-factory", {}, "RestoreFacSetB", "00 22 00 00 00 01 05 FA DC");
    // The reads use command 0x21 where the writes use 0x22, and their data is the list of the
    // variables wanted, in the order given here.
    row("read-supply", {}, "VoltWarningReadB", "00 21 00 00 00 02 08 07 F7 D5");
    row("read-settings", {}, "ReadSetB", "00 21 00 00 00 08 01 11 12 13 14 15 16 00 C2 9D");
}

void TestSettingsPage::buttonsWriteOneVariable()
{
    QFETCH(QStringList, settings);
    QFETCH(QString, button);
    QFETCH(QString, sent);
    // The page connects before the fields are set, and the fields are set before the click: the
    // button takes its values from the controls at the moment it is pressed.
    QVERIFY(m_f->connect());
    for (const QString &setting : settings)
        m_f->set(setting);
    // Kept for the last check: a name of 20 characters goes out cut to 16 and the field still has
    // to show what it showed before the click.
    const QString nameBefore = m_f->shown(QStringLiteral("NameMod_Edit"));

    m_f->click(button);
    QCOMPARE(m_f->sentSinceLast(), sent);
    QCOMPARE(m_f->boxes.shownTexts(), QStringList());
    QCOMPARE(m_f->shown(QStringLiteral("NameMod_Edit")), nameBefore); // left as typed
}

void TestSettingsPage::tcpTimeoutBelowThirty_data()
{
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("answer"); // -1: no question expected; 0 No; 1 Yes
    QTest::addColumn<QStringList>("boxes");
    QTest::addColumn<int>("shownAfter");
    QTest::addColumn<QString>("sent");
    const QStringList tooShort{QStringLiteral("Error: Timeout must be > 30[s]")};
    const QStringList disable{QStringLiteral("Warning: Do you really want to disable TCP timeout?")};
    // The field is raised to 30 and the raised value is still written, 1E for 30. The error box
    // informs the operator and does not stop the write.
    QTest::newRow("ten-raised-to-30") << 10 << -1 << tooShort << 30 << hexText("00 22 00 00 00 02 14 1E EB BD");
    QTest::newRow("one-raised-to-30") << 1 << -1 << tooShort << 30 << hexText("00 22 00 00 00 02 14 1E EB BD");
    // The limit itself passes without a box, although the text of the box says "> 30".
    QTest::newRow("thirty-passes") << 30 << -1 << QStringList() << 30 << hexText("00 22 00 00 00 02 14 1E EB BD");
    // Zero is the one short value that brings a question in place of the error. No puts 30 into
    // the field and writes nothing; Yes, in the next row, keeps 0 and writes 00.
    QTest::newRow("zero-no") << 0 << 0 << disable << 30 << QString();
    QTest::newRow("zero-yes") << 0 << 1 << disable << 0 << hexText("00 22 00 00 00 02 14 00 EB DB");
}

void TestSettingsPage::tcpTimeoutBelowThirty()
{
    QFETCH(int, value);
    QFETCH(int, answer);
    QFETCH(QStringList, boxes);
    QFETCH(int, shownAfter);
    QFETCH(QString, sent);
    QVERIFY(m_f->connect());
    m_f->set(QStringLiteral("TimeEdit=%1").arg(value));
    // The answer is queued before the click because the question is asked while the click is being
    // handled.
    if (answer >= 0)
        m_f->boxes.queueAnswer(answer == 1);

    // The spy has to exist before the click, as the status message is expected to have been
    // emitted by the time the click returns.
    QSignalSpy said(&m_f->page, &config::ConfigPage::statusMessage);
    m_f->click(QStringLiteral("ChangeTimeB"));
    QCOMPARE(m_f->boxes.shownTexts(), boxes);
    // A write the module does not answer is said to have gone, and nothing when it did not.
    QCOMPARE(said.size(), sent.isEmpty() ? 0 : 1);
    if (!sent.isEmpty())
        QVERIFY2(said.constFirst().constFirst().toString().startsWith(QStringLiteral("TCP timeout sent to the module")),
                 qPrintable(said.constFirst().constFirst().toString()));
    if (!boxes.isEmpty()) {
        // The raised value comes with an Error box, which asks nothing; the question about
        // disabling comes with a Warning box and No as its default button.
        QCOMPARE(m_f->boxes.shown().front().icon,
                 answer < 0 ? common::MessageIcon::Error : common::MessageIcon::Warning);
        // Disabling the time-out is not what Return or Escape may do.
        QCOMPARE(m_f->boxes.shown().front().defaultNo, answer >= 0);
    }
    // The field has to agree with the module after a write, and shows 30 again after No.
    QCOMPARE(m_f->shown(QStringLiteral("TimeEdit")), QString::number(shownAfter));
    QCOMPARE(m_f->sentSinceLast(), sent);
}

void TestSettingsPage::nonNumberStopsTheWrite_data()
{
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("box");
    const auto row = [](const char *name, const char *setting, const char *button, const char *box) {
        QTest::newRow(name) << QString::fromLatin1(setting) << QString::fromLatin1(button) << QString::fromLatin1(box);
    };
    // The box quotes just the part that is not a number, not the whole address. A number too large
    // for its byte is no such case: 300 is written as 2C.
    row("letter-in-address", "IP2_Edit=x", "ChangeIPB", "'x' is not a valid integer value");
    // An empty part is not taken as zero.
    row("empty-mask-part", "SubM3_Edit=", "ChangeSubMaskB", "'' is not a valid integer value");
    row("dotted-mask-part", "SubM0_Edit=1.5", "ChangeSubMaskB", "'1.5' is not a valid integer value");
}

void TestSettingsPage::nonNumberStopsTheWrite()
{
    QFETCH(QString, setting);
    QFETCH(QString, button);
    QFETCH(QString, box);
    QVERIFY(m_f->connect());
    // The fields accept these texts as they are typed, so it is the click that finds them out.
    m_f->set(setting);

    m_f->click(button);
    QCOMPARE(m_f->boxes.shownTexts(), QStringList{u"Tarn-TCP: " + box});
    QCOMPARE(m_f->boxes.shown().front().icon, common::MessageIcon::Error);
    // One bad part stops the whole write; the valid parts beside it do not go out either.
    QCOMPARE(m_f->sentSinceLast(), QString());
}

void TestSettingsPage::nothingWithoutAConnection()
{
    // With a connection, either of these entries would bring up a box: 10 is below the limit and x
    // is no number. So an empty list of boxes below shows that the connection is checked first.
    m_f->set(QStringLiteral("TimeEdit=10"));
    m_f->set(QStringLiteral("IP1_Edit=x"));
    for (const char *button : {"ReadSetB", "ChangeBaudB", "ChangeTimeB", "ChangeIPB", "ChangeSubMaskB",
                               "ChangeNameModB", "SaveSetB", "RestoreSetB", "RestoreFacSetB", "VoltWarningReadB"})
        m_f->click(QString::fromLatin1(button));
    QCOMPARE(m_f->boxes.shownTexts(), QStringList());
    // The 10 was not raised to 30, so the click ended before the value was looked at.
    QCOMPARE(m_f->shown(QStringLiteral("TimeEdit")), QStringLiteral("10"));

    // The same clicks once connected do reach the module.
    QVERIFY(m_f->connect());
    m_f->click(QStringLiteral("SaveSetB"));
    // The save alone arrived: the clicks made without a connection were not stored and sent later.
    QCOMPARE(m_f->sentSinceLast(), hexText("00 22 00 00 00 01 03 FC DC"));
}

void TestSettingsPage::decoderShowsTheSettings_data()
{
    QTest::addColumn<QString>("items");
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("text");
    // The voltage is shown with the decimal sign of the locale, so the expected text is built with
    // it and the rows hold on machines with other settings.
    const QString point = QLocale().decimalPoint();
    const auto row = [](const char *name, const char *items, const char *control, const QString &text) {
        QTest::newRow(name) << QString::fromLatin1(items) << QString::fromLatin1(control) << text;
    };
    // After the identifier come two 16-bit numbers, high byte first: 00 01 and 00 03 make "1.3".
    row("version-1.3", "01 00 01 00 03", "LVersion", QStringLiteral("1.3"));
    // The second number is not a decimal fraction: 00 0A is 10 and is shown as "1.10", distinct
    // from 1.1.
    row("version-1.10", "01 00 01 00 0A", "LVersion", QStringLiteral("1.10"));
    // The value is fixed-point with 16 bits on each side of the point: 0018 is 24, and 8000 out of
    // 10000 hexadecimal is a half.
    row("supply-24.5", "07 00 18 80 00", "SupplyVoltL2", u"24" + point + u"5 [V]");
    row("supply-12.0", "07 00 0C 00 00", "SupplyVoltL2", u"12" + point + u"0 [V]");
    // The four bytes are a set of bits, high byte first. The two bits set here, 0x01 and 0x10,
    // give two warnings, each followed by its own full stop.
    row("warnings-temperature-low", "08 00 00 00 11", "WarningL2", QStringLiteral(" Temperature . Low voltage ."));
    // With every bit set there are still only four texts; the other bits have no words.
    row("warnings-all-shown", "08 FF FF FF FF", "WarningL2",
        QStringLiteral(" Temperature . Output current . Low voltage . High voltage ."));
    row("warnings-none", "08 00 00 00 00", "WarningL2", QStringLiteral("None"));
    // The bit 0x100 has no text, so the label reads "None" although the value is not zero.
    row("warnings-unshown-bit", "08 00 00 01 00", "WarningL2", QStringLiteral("None"));
    row("mac", "11 00 0A 1B FF 00 01", "MAC", QStringLiteral("00-0A-1B-FF-00-01"));
    row("address", "12 C0 A8 10 80", "IP", QStringLiteral("192.168.16.128"));
    row("mask", "13 FF FF 00 00", "SubM", QStringLiteral("255.255.0.0"));
    // The time-out is one unsigned byte, so FF is 255 and not -1.
    row("timeout", "14 FF", "TimeEdit", QStringLiteral("255"));
    // 85 is 0x80 for flow control and index 5, whose item is 115200. It is the same layout the
    // write of this variable uses.
    row("uart-115200-flow", "16 85", "UART", QStringLiteral("115200 #5 flow"));
    row("uart-9600", "16 01", "UART", QStringLiteral("9600 #1"));
    // The name ends at its first NUL; trailing spaces stay; its bytes are Latin-1 characters.
    row("name-nul", "15 41 62 20 20 00 43 43 43 43 43 43 43 43 43 43 43", "NameMod_Edit", QStringLiteral("Ab  "));
    // All sixteen bytes are characters and no NUL ends them, so the length of the field does.
    row("name-full", "15 4E 61 6D 65 20 20 20 20 20 20 20 20 20 20 20 21", "NameMod_Edit",
        QStringLiteral("Name           !"));
    row("name-latin1", "15 47 72 FC DF 65 00 00 00 00 00 00 00 00 00 00 00", "NameMod_Edit",
        QStringLiteral("Gr\u00FC\u00DFe"));
    // Three items stand in one reply: 16 85, then 12 with four bytes, then 01 with four. The
    // address in the middle is found only if the length of the item before it is counted
    // correctly.
    row("in-any-order", "16 85 12 0A 00 00 01 01 00 01 00 03", "IP", QStringLiteral("10.0.0.1"));
}

void TestSettingsPage::decoderShowsTheSettings()
{
    QFETCH(QString, items);
    QFETCH(QString, control);
    QFETCH(QString, text);
    // The decoder is given the items alone, without header or checksum, and needs no connection.
    m_f->mainPort.VariableDecoder(bytesFromHex(qPrintable(items)));
    QCOMPARE(m_f->shown(control), text);
    QCOMPARE(m_f->boxes.shownTexts(), QStringList());
}

void TestSettingsPage::unknownVariableEndsTheReply()
{
    // 0x09 is no variable of the main port: what came before it stays shown, the rest is not read.
    m_f->mainPort.VariableDecoder(bytesFromHex("12 C0 A8 10 81 09 00"));
    // The address ends in 129 and not in the default 128, so the check cannot pass on a value that
    // was there before.
    QCOMPARE(m_f->shown(QStringLiteral("IP")), QStringLiteral("192.168.16.129"));
    QCOMPARE(m_f->boxes.shownTexts(), QStringList{QStringLiteral("IP Packet error: Unknown variable")});

    // A value cut short by the end of the reply is not read past it.
    m_f->boxes.clear();
    m_f->mainPort.VariableDecoder(bytesFromHex("01 00 01 00 02 13 FF FF"));
    // The version is complete and is shown. The mask has two of its four bytes, so its row keeps
    // the default and is not changed in part.
    QCOMPARE(m_f->shown(QStringLiteral("LVersion")), QStringLiteral("1.2"));
    QCOMPARE(m_f->shown(QStringLiteral("SubM")), QStringLiteral("255.255.255.0"));
    QCOMPARE(m_f->boxes.shown().size(), 1);
}

void TestSettingsPage::supplyControlsOnTheBoxOnly()
{
    const QStringList names{QStringLiteral("SupplyVoltL1"), QStringLiteral("SupplyVoltL2"), QStringLiteral("WarningL1"),
                            QStringLiteral("WarningL2"), QStringLiteral("VoltWarningReadB")};
    // Counts the controls that are visible on the screen, so the page has to be shown already,
    // which init() sees to.
    const auto supplyShown = [&] {
        int shown = 0;
        for (const QString &name : names)
            shown += m_f->page.findChild<QWidget *>(name)->isVisible() ? 1 : 0;
        return shown;
    };
    // Shown from the start: only a device type of a kind without them hides them.
    QCOMPARE(supplyShown(), 5);
    m_f->mainPort.VariableDecoder(bytesFromHex("00 00 08 00 00"));
    QCOMPARE(supplyShown(), 5);
    // The unknown type comes while all five controls are shown, so hiding them by mistake would be
    // noticed. The types that do hide them are left to the end.
    m_f->mainPort.VariableDecoder(bytesFromHex("00 00 01 00 09")); // no known type: nothing changes
    QCOMPARE(supplyShown(), 5);
    // One device type hides the five together: the count goes from 5 to 0 with nothing in between.
    m_f->mainPort.VariableDecoder(bytesFromHex("00 00 01 00 02"));
    QCOMPARE(supplyShown(), 0);
    m_f->mainPort.VariableDecoder(bytesFromHex("00 00 00 00 07"));
    QCOMPARE(supplyShown(), 0);
}

// The page consists of widgets, so this test needs the full application object that QTEST_MAIN
// creates.
QTEST_MAIN(TestSettingsPage)
#include "tst_settingspage.moc"
