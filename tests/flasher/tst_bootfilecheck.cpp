/*
 * Checks the decisions made before a boot file is used: whether its name is acceptable, and
 * whether its contents suit a given device. The name check takes the path and a flag saying
 * whether the file exists, so the rows need no real files. The device check returns one of three
 * outcomes, accept, ask or reject, which a helper turns into text so that one table can hold them
 * all. Each device row runs twice, interactively and automatically, because a downgrade may be
 * treated differently in the two modes.
 */
#include "flasher/bootfilecheck.h"

#include <QTest>

using namespace tarn::flasher;

namespace {

// Packs major into the high 16 bits and minor into the low 16, so 1.10 becomes 0x0001000A. The
// shift is done unsigned so that a negative major works: version(-1, 3) is 0xFFFF0003, or -65533.
// Minor must stay within 0 to 0xFFFF, or its upper bits would run into major.
constexpr std::int32_t version(std::int32_t major, std::int32_t minor)
{
    return static_cast<std::int32_t>((static_cast<std::uint32_t>(major) << 16) | static_cast<std::uint32_t>(minor));
}

constexpr std::int32_t Board12 = 0x00010002;
constexpr std::int32_t Board13 = 0x00010003;

// What a window would do with the decision, as one comparable text.
QString outcomeText(const DeviceCheck &check)
{
    if (std::holds_alternative<AcceptBootFile>(check))
        return QStringLiteral("accept");
    if (std::holds_alternative<AskDowngrade>(check))
        return QStringLiteral("ask");
    // A rejection is the one outcome left here, and its message serves as the text, so a row also
    // pins down which rule refused the file.
    return QString::fromStdString(std::get<BootFileRejection>(check).message);
}

} // namespace

class TestBootFileCheck : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void fileName_data();
    void fileName();
    void deviceRules_data();
    void deviceRules();
    void messageBoxes();
};

void TestBootFileCheck::fileName_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<bool>("exists");
    QTest::addColumn<QString>("message"); // empty: the name passes

    const QString missing = QStringLiteral("The *.bin file does not exist.");
    const QString wrongExtension = QStringLiteral("Wrong extension file: *.bin");
    QTest::newRow("bin") << "/opt/boot/fw.bin" << true << QString();
    QTest::newRow("last-dot-decides") << "/opt/boot/fw.old.bin" << true << QString();
    QTest::newRow("missing") << "/opt/boot/fw.bin" << false << missing;
    // Both the existence and the extension are wrong here; the expected message shows that
    // existence is checked first.
    QTest::newRow("missing-before-extension") << "/opt/boot/fw.txt" << false << missing;
    // The extension is compared with case, so BIN is refused even where the file system would
    // treat both spellings alike.
    QTest::newRow("upper-case") << "/opt/boot/fw.BIN" << true << wrongExtension;
    QTest::newRow("backup-after-bin") << "/opt/boot/fw.bin.bak" << true << wrongExtension;
    QTest::newRow("no-extension") << "/opt/boot/firmware" << true << wrongExtension;
    // The only dot belongs to the folder, so a search for the last dot across the whole path must
    // not take "bin/firmware" as a match.
    QTest::newRow("dot-only-in-folder") << "/opt/v1.bin/firmware" << true << wrongExtension;
}

void TestBootFileCheck::fileName()
{
    QFETCH(QString, path);
    QFETCH(bool, exists);
    QFETCH(QString, message);

    const auto named = checkBootFileName(path.toStdString(), exists);
    QCOMPARE(!named, !message.isEmpty());
    // An accepted name has no error to read, so the details are compared only after a refusal.
    if (!named) {
        QCOMPARE(QString::fromStdString(named.error().message), message);
        QCOMPARE(QString::fromStdString(named.error().caption), QStringLiteral("Error"));
        QCOMPARE(named.error().icon, MessageIcon::Error);
    }
}

void TestBootFileCheck::deviceRules_data()
{
    QTest::addColumn<int>("deviceType");
    QTest::addColumn<int>("deviceVersion");
    QTest::addColumn<int>("fileType");
    QTest::addColumn<int>("fileVersion");
    QTest::addColumn<int>("fileMinimum");
    QTest::addColumn<QString>("interactive");
    QTest::addColumn<QString>("automatic");

    const QString accept = QStringLiteral("accept");
    const QString notForDevice = QStringLiteral("This file is not for this device !");
    const QString noDowngrade = QStringLiteral("You can not downgrade to this version !");

    // The versions alone would pass, 1.5 to 1.9 with minimum 1.0, which leaves the type as the
    // sole reason to refuse.
    QTest::newRow("type-mismatch-versions-pass")
        << Board13 << version(1, 5) << Board12 << version(1, 9) << version(1, 0) << notForDevice << notForDevice;
    // Device 1.0 is also below the minimum 1.5, yet the type message is expected, so the type rule
    // comes first.
    QTest::newRow("type-mismatch-before-minimum")
        << Board13 << version(1, 0) << Board12 << version(1, 9) << version(1, 5) << notForDevice << notForDevice;
    QTest::newRow("type-unknown-module") << -1 << 0 << Board12 << version(1, 9) << version(1, 0) << notForDevice
                                         << notForDevice;
    // Device 1.2 is below the minimum 1.5, and the message spells that minimum out as major.minor.
    // Automatic mode does not lift this rule.
    QTest::newRow("below-minimum-before-downgrade")
        << Board12 << version(1, 2) << Board12 << version(1, 9) << version(1, 5)
        << QStringLiteral("This file need at least a device with version 1.5 !")
        << QStringLiteral("This file need at least a device with version 1.5 !");
    QTest::newRow("minimum-equal") << Board12 << version(1, 5) << Board12 << version(1, 9) << version(1, 5) << accept
                                   << accept;
    QTest::newRow("upgrade") << Board12 << version(1, 5) << Board12 << version(1, 9) << version(1, 0) << accept
                             << accept;
    // Equal versions count as neither upgrade nor downgrade, so installing the same version again
    // raises no question.
    QTest::newRow("same-version") << Board12 << version(1, 9) << Board12 << version(1, 9) << version(1, 0) << accept
                                  << accept;
    // Within one major number a downgrade is allowed: interactive mode asks first, automatic mode
    // goes ahead without asking.
    QTest::newRow("downgrade-same-major")
        << Board12 << version(1, 9) << Board12 << version(1, 5) << version(1, 0) << QStringLiteral("ask") << accept;
    // Whole values, not texts: 1.10 is above 1.9.
    QTest::newRow("downgrade-minor-10-to-9")
        << Board12 << version(1, 10) << Board12 << version(1, 9) << version(1, 0) << QStringLiteral("ask") << accept;
    // Going from 2.0 to 1.9 changes the major number, so it is refused in both modes instead of
    // being asked about.
    QTest::newRow("downgrade-other-major")
        << Board12 << version(2, 0) << Board12 << version(1, 9) << version(1, 0) << noDowngrade << noDowngrade;
    // A major number with its top bit set makes the whole value negative.
    QTest::newRow("negative-minimum-passes")
        << Board12 << version(1, 0) << Board12 << version(1, 2) << version(-1, 0) << accept << accept;
    // As signed values, the file's -65533 lies below the device's 65536, and the majors -1 and 1
    // differ, so this is a refused downgrade. The minimum of -65536 is met and does not decide the
    // case.
    QTest::newRow("negative-file-version")
        << Board12 << version(1, 0) << Board12 << version(-1, 3) << version(-1, 0) << noDowngrade << noDowngrade;
}

void TestBootFileCheck::deviceRules()
{
    QFETCH(int, deviceType);
    QFETCH(int, deviceVersion);
    QFETCH(int, fileType);
    QFETCH(int, fileVersion);
    QFETCH(int, fileMinimum);
    QFETCH(QString, interactive);
    QFETCH(QString, automatic);

    BootFile file;
    file.FileDeviceType = fileType;
    file.FileFirmwareVersion = fileVersion;
    file.FileMinDeviceVersion = fileMinimum;
    // The last argument selects the mode: false may yield a question, true must settle the matter
    // without one.
    QCOMPARE(outcomeText(CheckFileForDevice(file, deviceType, deviceVersion, false)), interactive);
    QCOMPARE(outcomeText(CheckFileForDevice(file, deviceType, deviceVersion, true)), automatic);
}

void TestBootFileCheck::messageBoxes()
{
    BootFile file;
    file.FileDeviceType = Board12;
    file.FileFirmwareVersion = version(1, 5);

    // The types differ, so the file is refused whatever the versions say. The caption reads
    // "Error" but the icon is a warning, unlike a refused file name, which shows the error icon.
    const auto rejected = CheckFileForDevice(file, Board13, version(1, 0), false);
    const auto &rejection = std::get<BootFileRejection>(rejected);
    QCOMPARE(QString::fromStdString(rejection.caption), QStringLiteral("Error"));
    QCOMPARE(rejection.icon, MessageIcon::Warning);

    // Going from 1.9 to 1.5 stays within major 1, so the outcome is the question. Its text,
    // caption and icon belong to the type itself and need no instance.
    const auto asked = CheckFileForDevice(file, Board12, version(1, 9), false);
    QVERIFY(std::holds_alternative<AskDowngrade>(asked));
    QCOMPARE(AskDowngrade::question, std::string_view("You are downgrading ! Continue?"));
    QCOMPARE(AskDowngrade::caption, std::string_view("Warning"));
    QCOMPARE(AskDowngrade::icon, MessageIcon::Warning);
}

QTEST_APPLESS_MAIN(TestBootFileCheck)
#include "tst_bootfilecheck.moc"
