// What the module publishes of an upload, on its core with no socket: web bundles and boot
// files written here byte by byte from their formats, good ones and ones a module must refuse.
#include "sim/core/module.h"

#include "protocol/requests.h"
#include "support/hex.h"

#include <QTest>

using namespace tarn;
using protocol::Bytes;

namespace {

Bytes bytes(const QString &text)
{
    const QByteArray raw = QByteArray::fromHex(text.toLatin1());
    return Bytes(raw.begin(), raw.end());
}

// As the tools send it: the start, then the blocks in order, then the connection's end.
void upload(sim::Module &module, const Bytes &bundle)
{
    sim::WebLoadSession session;
    module.feedWebLoad(session, protocol::WebLoadStart());
    for (std::size_t block = 0; block * protocol::WebBlockSize < bundle.size(); ++block)
        module.feedWebLoad(session, protocol::WebLoadBlock(block, bundle));
    module.endWebLoad(session);
}

// "path=HEX" per published file, paths in order.
QStringList published(const sim::Module &module)
{
    QStringList files;
    for (const auto &[path, content] : module.files())
        files << QString::fromLatin1(path) + u'=' + test::hexText(content).remove(u' ');
    return files;
}

// The bundle of one file "/hex.hex": the record (13 bytes), "$$", then the content at 15.
Bytes hexRecord(const Bytes &content)
{
    Bytes bundle = bytes(QStringLiteral("2F 6865782E686578 20 000F"));
    protocol::appendU16(bundle, static_cast<std::uint16_t>(content.size()));
    bundle.insert(bundle.end(), {'$', '$'});
    bundle.insert(bundle.end(), content.begin(), content.end());
    return bundle;
}

// 16 bytes of image, "Korvan", type 1.3, version 1.10, lowest version 1.0.
const QString BootFile = QStringLiteral("000102030405060708090A0B0C0D0E0F 4B6F7276616E 00010003 0001000A 00010000");

} // namespace

class TestUploadReader : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void webBundle_data()
    {
        QTest::addColumn<Bytes>("bundle");
        QTest::addColumn<QStringList>("files"); // published; "/old=6F" alone: the upload is refused
        const QStringList refused{QStringLiteral("/old=6F")};

        QTest::newRow("two-files") << bytes(QStringLiteral("2F612E68746D20 0018 0005 2F622E67696620 001D 0004 2424"
                                                           "68656C6C6F 47494638"))
                                   << QStringList{QStringLiteral("/a.htm=68656C6C6F"),
                                                  QStringLiteral("/b.gif=47494638")};
        QTest::newRow("empty-list") << bytes(QStringLiteral("2424")) << QStringList{};
        QTest::newRow("empty-file") << bytes(QStringLiteral("2F612E68746D20 0018 0000 2F622E67696620 0018 0004 2424"
                                                            "47494638"))
                                    << QStringList{QStringLiteral("/a.htm="), QStringLiteral("/b.gif=47494638")};
        QTest::newRow("bytes-after-the-contents")
            << bytes(QStringLiteral("2F6120 0009 0002 2424 6869 FFFF")) << QStringList{QStringLiteral("/a=6869")};

        QTest::newRow("table-without-end") << bytes(QStringLiteral("2F6120 0007 0000")) << refused;
        QTest::newRow("record-without-slash") << bytes(QStringLiteral("6120 0006 0001 2424 78")) << refused;
        QTest::newRow("name-without-space") << bytes(QStringLiteral("2F616263")) << refused;
        QTest::newRow("name-empty") << bytes(QStringLiteral("2F20 0008 0001 2424 78")) << refused;
        QTest::newRow("name-not-ascii") << bytes(QStringLiteral("2F636166E920 000C 0001 2424 78")) << refused;
        QTest::newRow("file-beyond-the-upload") << bytes(QStringLiteral("2F6120 0009 0040 2424 78")) << refused;
        // Offsets the format does not allow, though every byte they name lies in the upload.
        QTest::newRow("offset-into-the-table") << bytes(QStringLiteral("2F6120 0000 0002 2424 6869")) << refused;
        QTest::newRow("gap-before-the-file") << bytes(QStringLiteral("2F6120 000A 0002 2424 00 6869")) << refused;
        QTest::newRow("files-overlapping")
            << bytes(QStringLiteral("2F6120 0010 0002 2F6220 0010 0002 2424 6869")) << refused;
        // A second file after 65 535 bytes, its offset cut to 16 bits: it points into the table.
        Bytes wrapped = bytes(QStringLiteral("2F6120 0010 FFFF 2F6220 000F 0001 2424"));
        wrapped.resize(wrapped.size() + 0xFFFF + 1, 'x');
        QTest::newRow("offset-past-16-bits") << wrapped << refused;
    }

    // A module that holds "/old" takes the bundle as a whole, or keeps what it had.
    void webBundle()
    {
        QFETCH(Bytes, bundle);
        QFETCH(QStringList, files);
        sim::Module module(sim::defaultModuleConfig(0), {});
        upload(module, bytes(QStringLiteral("2F6F6C6420 000B 0001 2424 6F")));
        QCOMPARE(published(module), QStringList{QStringLiteral("/old=6F")});
        upload(module, bundle);
        QCOMPARE(published(module), files);
    }

    void bootFile_data()
    {
        QTest::addColumn<Bytes>("content");      // of /hex.hex
        QTest::addColumn<std::uint32_t>("size"); // in the activation request
        QTest::addColumn<QString>("status");
        QTest::addColumn<std::uint32_t>("version"); // after the reset

        const Bytes file = bytes(BootFile);
        const auto record = [](const QString &prefix, const Bytes &boot) {
            Bytes content = bytes(prefix);
            content.insert(content.end(), boot.begin(), boot.end());
            return content;
        };
        const auto changed = [&file](std::size_t at, std::uint8_t byte) {
            Bytes copy = file;
            copy[at] = byte;
            return copy;
        };
        const std::uint32_t size = 34;
        const std::uint32_t old = sim::defaultModuleConfig(0).firmwareVersion;
        QTest::newRow("activated") << record(QStringLiteral("55AA"), file) << size << "Activated" << 0x0001000Au;
        QTest::newRow("size-mismatch") << record(QStringLiteral("55AA"), file) << size + 1 << "Size mismatch" << old;
        QTest::newRow("prefix-swapped") << record(QStringLiteral("AA55"), file) << size << "Bad prefix" << old;
        QTest::newRow("signature-lower-case")
            << record(QStringLiteral("55AA"), changed(16, 'k')) << size << "Not a boot image" << old;
        QTest::newRow("header-cut-short") << record(QStringLiteral("55AA"), Bytes(file.begin(), file.end() - 1))
                                          << size - 1 << "Not a boot image" << old;
        QTest::newRow("other-device") << record(QStringLiteral("55AA"), changed(25, 0x02)) << size << "Wrong device"
                                      << old;
    }

    void bootFile()
    {
        QFETCH(Bytes, content);
        QFETCH(std::uint32_t, size);
        QFETCH(QString, status);
        QFETCH(std::uint32_t, version);
        sim::Module module(sim::defaultModuleConfig(0), {}); // type 1.3, version 1.9
        upload(module, hexRecord(content));
        QCOMPARE(module.files().count("/hex.hex"), std::size_t{1});

        sim::WebLoadSession session;
        const sim::Output out = module.feedWebLoad(session, protocol::ActivateRequest(size));
        QCOMPARE(out.writes.size(), std::size_t{1});
        // The status text lies between the 6-byte header and the stored count and checksum.
        const Bytes &reply = out.writes.front();
        QCOMPARE(QString::fromLatin1(reinterpret_cast<const char *>(reply.data()) + 6,
                                     static_cast<qsizetype>(reply.size()) - 12),
                 status);
        module.reboot();
        QCOMPARE(module.firmwareVersion(), version);
    }
};

QTEST_GUILESS_MAIN(TestUploadReader)
#include "tst_uploadreader.moc"
