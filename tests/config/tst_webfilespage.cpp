// The web-file page: its list, the *.web and include files it writes, and its uploads to a
// simulated module on a loopback address of its own, with the reply and disconnect routing of
// the main window.
#include "webfilespage.h"

#include "tipform.h"

#include "common/guarded.h"
#include "config/mainport.h"
#include "config/modulesession.h"
#include "sim/simmodule.h"
#include "support/controls.h"
#include "support/hex.h"
#include "support/loopback.h"
#include "support/modulepeer.h"
#include "support/scriptedprogram.h"
#include "support/simulatedmodules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QListWidgetItem>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace tarn;
using namespace Qt::StringLiterals;
using namespace tarn::test;

namespace {

constexpr int WaitMs = 5000;
// On the test's own loopback address: no other test program shares these.
constexpr sim::Ports TestPorts{37110, 38100, 38104, 38110, 38180};

// The two-file example of the bundle format: a.htm holding "hello", then b.gif.
const char *const HelloHex = "68 65 6C 6C 6F";
const char *const GifHex = "47 49 46 38";
const char *const ExampleBundleHex = "2F 61 2E 68 74 6D 20 00 18 00 05 2F 62 2E 67 69 66 20 00 1D 00 04 24 24 "
                                     "68 65 6C 6C 6F 47 49 46 38";

const QStringList PageButtons{QStringLiteral("BAddFile"), QStringLiteral("BRemoveFile"),
                              QStringLiteral("BClearFilesList"), QStringLiteral("BLoadFiles"),
                              QStringLiteral("WebFileB")};

// A simulated module on the test's loopback address, listening on TestPorts.
std::unique_ptr<sim::Simulator> startModule(const QStringList &faults = {})
{
    sim::SimOptions options = inProcessOptions(TestPorts);
    if (!addFaults(options.faults, faults))
        return nullptr;
    options.modules.push_back(moduleAt(loopbackAddress(1)));
    return startSimulator(options);
}

QString writeFile(const QTemporaryDir &folder, const QString &name, const QByteArray &content)
{
    const QString path = folder.filePath(name);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(content) != content.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The page, shown, with files in a folder of its own, over a module session as the main window
// has it: with the selector on the upload port, each block read goes to the session's upload,
// and the end of the connection ends it. `sent` collects what reached the module on that port.
struct Rig {
    ScriptedProgram program;
    ScriptedMessageBoxes &boxes = program.boxes;
    ScriptedFileDialogs &dialogs = program.dialogs;
    QTemporaryDir folder;
    std::unique_ptr<sim::Simulator> simulator;
    config::ModuleSession session;
    config::MainPort mainPort{session};
    config::WebFilesPage page{config::PageContext{session, mainPort, program.boxes, program.dialogs}};
    protocol::Bytes sent;

    Rig()
    {
        session.readAs(config::Port::WebLoad);
        page.show();
    }

    bool connectToModule(const QStringList &faults = {})
    {
        simulator = startModule(faults);
        if (!simulator)
            return false;
        module().core().setTrace([this](std::uint16_t port, bool outgoing, protocol::ByteView bytes) {
            if (port == TestPorts.webLoad && !outgoing)
                sent.insert(sent.end(), bytes.begin(), bytes.end());
        });
        QSignalSpy connected(&session, &config::ModuleSession::connected);
        session.open(module().address().toString(), config::Port::WebLoad, TestPorts.webLoad);
        return connected.wait(WaitMs);
    }
    sim::SimModule &module() { return *simulator->modules().front(); }

    QString file(const QString &name, const QByteArray &content) { return writeFile(folder, name, content); }
    QString file(const QString &name, const char *hex) { return file(name, asQByteArray(bytesFromHex(hex))); }
    QByteArray read(const QString &name) const
    {
        QFile in(folder.filePath(name));
        return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
    }

    void add(const QStringList &paths)
    {
        dialogs.queueOpen(paths);
        click(QStringLiteral("BAddFile"));
    }
    void addExample() { add({file(QStringLiteral("a.htm"), HelloHex), file(QStringLiteral("b.gif"), GifHex)}); }

    template <typename T>
    T *find(const QString &name)
    {
        return findControl<T>(page, name);
    }
    // As the main window passes on a click on its status bar: guarded, like every handler.
    void statusBarClick()
    {
        common::guarded([this] { page.StatusBarClick(); });
    }
    void click(const QString &name) { QTest::mouseClick(find<QPushButton>(name), Qt::LeftButton); }
    QListWidget *list() { return find<QListWidget>(QStringLiteral("LBFiles")); }
    QStringList lines()
    {
        QStringList texts;
        for (int row = 0; row < list()->count(); ++row)
            texts << list()->item(row)->text();
        return texts;
    }
    QString total() { return find<QLabel>(QStringLiteral("LTotalFilesLength"))->text(); }
    QString status() { return find<QLabel>(QStringLiteral("StatusLabel"))->text(); }
    QProgressBar *progress() { return find<QProgressBar>(QStringLiteral("PBLoadingFiles")); }

    // The list shown and every button usable, or the upload's view: "Loading..." and the
    // progress bar in the list's place, the buttons disabled.
    bool pageRestored()
    {
        bool restored =
            list()->isVisible() && !find<QLabel>(QStringLiteral("LLoading"))->isVisible() && !progress()->isVisible();
        for (const QString &name : PageButtons)
            restored = restored && find<QPushButton>(name)->isEnabled();
        return restored;
    }
    bool pageBusy()
    {
        bool busy =
            !list()->isVisible() && find<QLabel>(QStringLiteral("LLoading"))->isVisible() && progress()->isVisible();
        for (const QString &name : PageButtons)
            busy = busy && !find<QPushButton>(name)->isEnabled();
        return busy;
    }
};

} // namespace

class TestWebFilesPage : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void listShowsEachFileAndTheTotal();
    void unreadableFileStopsTheAdding();
    void saveWritesTheBundle_data();
    void saveWritesTheBundle();
    void includeExportBehindTheStatusBar();
    void bundleTheFieldsCannotDescribeIsRefused_data();
    void bundleTheFieldsCannotDescribeIsRefused();
    void loadWithoutConnectionSaysSo_data();
    void loadWithoutConnectionSaysSo();
    void uploadToTheModule_data();
    void uploadToTheModule();
    void progressFollowsEachReply();
    void uploadCutShortIsNotCompleted();
    void silentModuleEndsTheUpload();
    void statusBarClickOpensTheExportOnce();
};

void TestWebFilesPage::listShowsEachFileAndTheTotal()
{
    Rig rig;
    QCOMPARE(rig.total(), QStringLiteral("0 Bytes"));
    QVERIFY(rig.pageRestored());

    rig.addExample();
    QCOMPARE(rig.lines(), (QStringList{QStringLiteral("(5) a.htm"), QStringLiteral("(4) b.gif")}));
    QCOMPARE(rig.total(), QStringLiteral("9 Bytes"));
    const common::OpenFileRequest &request = rig.dialogs.openRequests().constFirst();
    QCOMPARE(request.filter,
             QStringLiteral("WWW files (*.html *.htm *.jpeg *.jpg *.gif *.class *.jar);;All files (*)"));
    QVERIFY(request.allowSeveral);
    QVERIFY(request.mustExist);

    // Remove with no line selected changes nothing; a cancelled dialog adds nothing.
    rig.click(QStringLiteral("BRemoveFile"));
    rig.add({});
    QCOMPARE(rig.lines().size(), 2);

    // The same file twice gives two entries; an entry keeps the content read when it was added.
    const QString page = rig.file(QStringLiteral("Page.HTML"), "3C 70 3E");
    rig.add({page, page});
    rig.file(QStringLiteral("Page.HTML"), "00");
    QCOMPARE(rig.lines().mid(2), (QStringList{QStringLiteral("(3) Page.HTML"), QStringLiteral("(3) Page.HTML")}));
    QCOMPARE(rig.total(), QStringLiteral("15 Bytes"));

    rig.list()->setCurrentRow(0);
    rig.click(QStringLiteral("BRemoveFile"));
    QCOMPARE(rig.lines().constFirst(), QStringLiteral("(4) b.gif"));
    QCOMPARE(rig.total(), QStringLiteral("10 Bytes"));

    rig.click(QStringLiteral("BClearFilesList"));
    QVERIFY(rig.lines().isEmpty());
    QCOMPARE(rig.total(), QStringLiteral("0 Bytes"));
    rig.add({rig.file(QStringLiteral("new.gif"), GifHex)});
    QCOMPARE(rig.total(), QStringLiteral("4 Bytes"));
    QVERIFY(rig.boxes.shown().isEmpty());
}

void TestWebFilesPage::unreadableFileStopsTheAdding()
{
    Rig rig;
    const QString missing = rig.folder.filePath(QStringLiteral("gone.htm"));
    rig.add({rig.file(QStringLiteral("a.htm"), HelloHex), missing, rig.file(QStringLiteral("b.gif"), GifHex)});

    QCOMPARE(rig.lines(), QStringList{QStringLiteral("(5) a.htm")});
    QCOMPARE(rig.total(), QStringLiteral("5 Bytes"));
    QCOMPARE(rig.boxes.shown().size(), 1);
    QCOMPARE(rig.boxes.shown().constFirst().caption, QStringLiteral("Tarn-TCP"));
    QVERIFY2(rig.boxes.shown().constFirst().text.contains(missing), qPrintable(rig.boxes.shown().constFirst().text));
}

void TestWebFilesPage::saveWritesTheBundle_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");

    QTest::newRow("suffix-added") << QStringLiteral("bundle") << QStringLiteral("bundle.web");
    QTest::newRow("suffix-kept") << QStringLiteral("site.web") << QStringLiteral("site.web");
    QTest::newRow("suffix-case-differs") << QStringLiteral("site.WEB") << QStringLiteral("site.WEB.web");
}

void TestWebFilesPage::saveWritesTheBundle()
{
    QFETCH(QString, typed);
    QFETCH(QString, written);

    Rig rig;
    rig.click(QStringLiteral("WebFileB")); // an empty list: no dialog, no file
    QVERIFY(rig.dialogs.saveRequests().isEmpty());

    rig.addExample();
    rig.file(written,
             "01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F 10 11 12 13 14 15 16 17 18 19 1A 1B 1C 1D 1E 1F "
             "20 21 22 23 24 25 26 27 28 29"); // replaced, not appended to
    rig.dialogs.queueSave(rig.folder.filePath(typed));
    QSignalSpy said(&rig.page, &config::WebFilesPage::statusMessage);
    rig.click(QStringLiteral("WebFileB"));
    // The write is said on screen, with where and how much.
    QCOMPARE(said.size(), 1);
    QCOMPARE(said.constFirst().constFirst().toString(),
             u"Saved %1 (33 bytes)"_s.arg(QDir::toNativeSeparators(rig.folder.filePath(written))));

    const QByteArray saved = rig.read(written);
    QCOMPARE(hexText(protocol::ByteView(reinterpret_cast<const std::uint8_t *>(saved.constData()),
                                        static_cast<std::size_t>(saved.size()))),
             hexText(ExampleBundleHex));
    QCOMPARE(rig.dialogs.saveRequests().size(), 1);
    const ScriptedFileDialogs::SaveRequest &request = rig.dialogs.saveRequests().constFirst();
    QCOMPARE(request.filter, QStringLiteral("Web files (*.web);;All files (*)"));
    QCOMPARE(request.directory, QCoreApplication::applicationDirPath());
    QVERIFY(rig.boxes.shown().isEmpty());
}

void TestWebFilesPage::includeExportBehindTheStatusBar()
{
    Rig rig;
    rig.statusBarClick(); // an empty list: nothing
    QVERIFY(rig.dialogs.saveRequests().isEmpty());

    rig.addExample();
    rig.page.hide();
    rig.statusBarClick(); // another page is shown: nothing
    QVERIFY(rig.dialogs.saveRequests().isEmpty());

    rig.page.show();
    rig.dialogs.queueSave(rig.folder.filePath(QStringLiteral("bundle")));
    rig.statusBarClick();
    QCOMPARE(rig.dialogs.saveRequests().constFirst().filter, QStringLiteral("Inc files (*.inc);;All files (*)"));

    const QStringList lines = QString::fromLatin1(rig.read(QStringLiteral("bundle.inc"))).split(QStringLiteral("\r\n"));
    QCOMPARE(lines.size(), 18); // 17 lines, each ended by CR LF
    QCOMPARE(lines.mid(0, 3),
             (QStringList{QStringLiteral(" dw 0x612F"), QStringLiteral(" dw 0x682E"), QStringLiteral(" dw 0x6D74")}));
    QCOMPARE(lines.at(16), QStringLiteral(" dw 0xFF38"));
    QCOMPARE(lines.at(17), QString());

    // A name that already ends in .inc is kept; an unwritable one goes to the error handler.
    rig.dialogs.queueSave(rig.folder.filePath(QStringLiteral("again.inc")));
    rig.statusBarClick();
    QCOMPARE(rig.read(QStringLiteral("again.inc")).size(), 17 * 12);
    const QString unwritable = rig.folder.filePath(QStringLiteral("no-such-folder/x.inc"));
    rig.dialogs.queueSave(unwritable);
    rig.statusBarClick();
    QCOMPARE(rig.boxes.shown().size(), 1);
    QVERIFY(rig.boxes.shown().constFirst().text.startsWith(QStringLiteral("Cannot create file")));
    QVERIFY(rig.boxes.shown().constFirst().text.contains(unwritable));
}

void TestWebFilesPage::bundleTheFieldsCannotDescribeIsRefused_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<int>>("sizes");

    QTest::newRow("file-over-65535-bytes") << QStringList{QStringLiteral("big.jar")} << QList<int>{65536};
    QTest::newRow("offset-over-65535") << QStringList{QStringLiteral("a.jar"), QStringLiteral("b.jar")}
                                       << QList<int>{65530, 10};
    QTest::newRow("name-with-space") << QStringList{QStringLiteral("my page.htm")} << QList<int>{10};
}

void TestWebFilesPage::bundleTheFieldsCannotDescribeIsRefused()
{
    QFETCH(QStringList, names);
    QFETCH(QList<int>, sizes);

    Rig rig;
    QVERIFY(rig.connectToModule());
    QStringList paths;
    for (qsizetype i = 0; i < names.size(); ++i)
        paths << rig.file(names[i], QByteArray(sizes[i], 'x'));
    rig.add(paths);

    // Marked as it is added: its row says why, with the whole sentence in its tip; the limits
    // stand by the list.
    const QListWidgetItem *refusedRow = rig.list()->item(rig.list()->count() - 1);
    const QString line = u"(%1) %2"_s.arg(sizes.constLast()).arg(names.constLast());
    QVERIFY2(refusedRow->text().startsWith(line + u" \u2014 "_s), qPrintable(refusedRow->text()));
    QVERIFY(!refusedRow->icon().isNull());
    QVERIFY(refusedRow->toolTip().contains(names.constLast()));
    if (names.size() > 1)
        QCOMPARE(rig.list()->item(0)->text(), u"(%1) %2"_s.arg(sizes.constFirst()).arg(names.constFirst()));
    const auto *limits = rig.find<QLabel>(u"LBundleLimits"_s);
    QVERIFY(limits->isVisible());
    QVERIFY(limits->text().contains(u"65\u00A0535 bytes"_s)); // the number kept on one line

    rig.click(QStringLiteral("WebFileB"));
    rig.click(QStringLiteral("BLoadFiles"));
    QCOMPARE(rig.boxes.shown().size(), 2);
    QCOMPARE(rig.boxes.shown().at(0).caption, QStringLiteral("Error"));
    QCOMPARE(rig.boxes.shown().at(1).caption, QStringLiteral("Load files error"));
    const QString message = rig.boxes.shown().at(1).text;
    QVERIFY2(message.contains(names.constLast()), qPrintable(message));
    QVERIFY(rig.dialogs.saveRequests().isEmpty());
    QVERIFY(rig.pageRestored());
    QVERIFY(!rig.page.uploading());

    // Nothing went out: the start packet of the next upload is the first thing the module gets.
    rig.click(QStringLiteral("BClearFilesList"));
    rig.add({rig.file(QStringLiteral("ok.gif"), GifHex)});
    QCOMPARE(rig.list()->item(0)->text(), u"(4) ok.gif"_s);
    QVERIFY(rig.list()->item(0)->icon().isNull());
    rig.click(QStringLiteral("BLoadFiles"));
    QTRY_VERIFY_WITH_TIMEOUT(!rig.page.uploading(), WaitMs);
    QCOMPARE(hexText(protocol::ByteView(rig.sent).first(8)), hexText("00 31 00 00 00 00 FF CE"));
}

void TestWebFilesPage::loadWithoutConnectionSaysSo_data()
{
    QTest::addColumn<bool>("connectForMainPort");

    QTest::newRow("no-connection") << false;
    // The upload never goes to a connection that was made for another port.
    QTest::newRow("connection-for-main-port") << true;
}

void TestWebFilesPage::loadWithoutConnectionSaysSo()
{
    QFETCH(bool, connectForMainPort);

    Rig rig;
    ModulePeer module;
    QVERIFY(module.listen());
    if (connectForMainPort) {
        QSignalSpy connected(&rig.session, &config::ModuleSession::connected);
        rig.session.open(module.address(), config::Port::Main, module.port());
        QVERIFY(connected.wait(WaitMs));
    }
    rig.addExample();
    rig.click(QStringLiteral("BLoadFiles"));
    QCOMPARE(rig.boxes.shownTexts(), QStringList{QStringLiteral("Load files error: Socket not active !")});
    QVERIFY(rig.pageRestored());
    QVERIFY(!rig.page.uploading());
    QTest::qWait(50); // anything sent would have arrived by now
    QCOMPARE(module.size(), 0);
}

void TestWebFilesPage::uploadToTheModule_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QList<QByteArray>>("contents");
    QTest::addColumn<QString>("status"); // the status label once the page is back
    QTest::addColumn<QString>("wire");   // the module's published example, where there is one
    QTest::addColumn<QString>("completed");

    const QByteArray hello = asQByteArray(bytesFromHex(HelloHex));
    const QByteArray gif = asQByteArray(bytesFromHex(GifHex));
    // The start packet, then the one block with the 33 bundle bytes, 31 bytes 0x00 and D6 83.
    const QString example = QStringLiteral("00 31 00 00 00 00 FF CE 00 32 00 01 00 46 00 00 00 00 00 40 ")
        + QString::fromLatin1(ExampleBundleHex) + QStringLiteral(" 00").repeated(31) + QStringLiteral(" D6 83");
    QTest::newRow("two-file-example") << QStringList{QStringLiteral("a.htm"), QStringLiteral("b.gif")}
                                      << QList<QByteArray>{hello, gif} << QStringLiteral("1 block sent (33 bytes)")
                                      << example << QStringLiteral("Upload completed: 1 block sent (33 bytes).");
    // 13 bytes of table and 187 of content: 200 bytes, four blocks.
    QTest::newRow("200-byte-bundle") << QStringList{QStringLiteral("a.htm")} << QList<QByteArray>{QByteArray(187, 'h')}
                                     << QStringLiteral("All 4 blocks sent (200 bytes)") << QString()
                                     << QStringLiteral("Upload completed: all 4 blocks sent (200 bytes).");
    // The bundle "$$" still goes, in one block.
    QTest::newRow("empty-list") << QStringList{} << QList<QByteArray>{} << QStringLiteral("1 block sent (2 bytes)")
                                << QString() << QStringLiteral("Upload completed: 1 block sent (2 bytes).");
}

void TestWebFilesPage::uploadToTheModule()
{
    QFETCH(QStringList, names);
    QFETCH(QList<QByteArray>, contents);
    QFETCH(QString, status);
    QFETCH(QString, wire);
    QFETCH(QString, completed);

    Rig rig;
    QVERIFY(rig.connectToModule());
    QStringList paths;
    for (qsizetype i = 0; i < names.size(); ++i)
        paths << rig.file(names[i], contents[i]);
    if (!paths.isEmpty())
        rig.add(paths);
    QSignalSpy ended(&rig.session, &config::ModuleSession::disconnected);

    rig.click(QStringLiteral("BLoadFiles"));
    QVERIFY(rig.pageBusy());
    QVERIFY(ended.wait(WaitMs));

    // The program closed the connection after the last block; the page is back.
    QVERIFY(rig.pageRestored());
    QVERIFY(!rig.page.uploading());
    QCOMPARE(rig.status(), status);
    QCOMPARE(rig.progress()->value(), 100);
    // A word of success that says what is known: the module's last status came before the last
    // block and is not quoted as the result. The page goes with the connection.
    QCOMPARE(rig.boxes.shown().size(), 1);
    QCOMPARE(rig.boxes.shown().constFirst().caption, QStringLiteral("Load Web Files"));
    QCOMPARE(rig.boxes.shown().constFirst().icon, common::MessageIcon::Information);
    const QString word = rig.boxes.shown().constFirst().text;
    QCOMPARE(word, completed);
    if (!wire.isEmpty())
        QTRY_COMPARE_WITH_TIMEOUT(hexText(rig.sent), hexText(wire.toLatin1().constData()), WaitMs);

    // The module took every file.
    for (qsizetype i = 0; i < names.size(); ++i) {
        const std::string path = "/" + names[i].toStdString();
        QTRY_VERIFY_WITH_TIMEOUT(rig.module().core().files().count(path) == 1, WaitMs);
        QCOMPARE(asQByteArray(rig.module().core().files().at(path)), contents[i]);
    }

    // The page shown again, as the next connection shows it, has nothing of the last upload.
    rig.page.hide();
    rig.page.show();
    QCOMPARE(rig.status(), QStringLiteral("Status"));

    // The next upload, to the module just reopened, shows no status of the last one while it
    // waits for the module's first reply.
    rig.find<QLabel>(QStringLiteral("StatusLabel"))->setText(status);
    QSignalSpy reopened(&rig.session, &config::ModuleSession::connected);
    rig.session.open(rig.module().address().toString(), config::Port::WebLoad, TestPorts.webLoad);
    QVERIFY(reopened.wait(WaitMs));
    rig.click(QStringLiteral("BLoadFiles"));
    QCOMPARE(rig.status(), QStringLiteral("Status"));
    QCOMPARE(rig.progress()->value(), 0);
    QVERIFY(ended.wait(WaitMs));
    QCOMPARE(rig.status(), status);
}

void TestWebFilesPage::progressFollowsEachReply()
{
    // A module the test paces: each reply goes out only once the page has shown the last one.
    Rig rig;
    ModulePeer module;
    QVERIFY(module.listen());
    rig.session.open(module.address(), config::Port::WebLoad, module.port());
    QVERIFY(module.waitForConnections(1, WaitMs));
    QTRY_VERIFY_WITH_TIMEOUT(rig.session.isConnected(), WaitMs);
    rig.add({rig.file(QStringLiteral("a.htm"), QByteArray(187, 'h'))}); // a 200-byte bundle
    QSignalSpy values(rig.progress(), &QProgressBar::valueChanged);
    QSignalSpy ended(&rig.session, &config::ModuleSession::disconnected);

    // The page keeps its shape while the list gives way to the upload's view; it is wider than
    // it needs, as in the main window.
    rig.page.resize(rig.page.sizeHint() + QSize(200, 0));
    QTRY_COMPARE(rig.page.width(), rig.page.sizeHint().width() + 200);
    const QRect listPlace = rig.list()->geometry();
    const QRect loadPlace = rig.find<QWidget>(QStringLiteral("BLoadFiles"))->geometry();
    rig.click(QStringLiteral("BLoadFiles"));
    const auto reply = [&](const QByteArray &status, qsizetype expectedBytes) {
        QTRY_COMPARE_WITH_TIMEOUT(module.size(), expectedBytes, WaitMs);
        // Command 0x0033, then the status text between the 6-byte header and 6 unused bytes.
        module.send(QByteArray::fromHex("003300000000") + status + QByteArray(6, '\0'));
    };
    const QList<int> steps{32, 64, 96};
    for (qsizetype step = 0; step < steps.size(); ++step) {
        reply("Reply " + QByteArray::number(step + 1), 8 + 78 * step);
        if (QTest::currentTestFailed())
            return;
        QTRY_COMPARE_WITH_TIMEOUT(rig.progress()->value(), steps[step], WaitMs);
        QCOMPARE(rig.status(), QStringLiteral("Reply %1").arg(step + 1));
        QVERIFY(rig.pageBusy());
        QCOMPARE(rig.find<QWidget>(QStringLiteral("BLoadFiles"))->geometry(), loadPlace);
        QVERIFY(listPlace.contains(rig.progress()->geometry()));
    }
    reply("Last", 8 + 78 * 3);
    QVERIFY(ended.wait(WaitMs));
    QTRY_COMPARE_WITH_TIMEOUT(module.size(), 8 + 78 * 4, WaitMs);
    QCOMPARE(rig.status(), QStringLiteral("All 4 blocks sent (200 bytes)"));
    QList<int> shown;
    for (const QList<QVariant> &value : values)
        shown << value.constFirst().toInt();
    QCOMPARE(shown, (QList<int>{32, 64, 96, 100}));
    QVERIFY(rig.pageRestored());
    QCOMPARE(rig.list()->geometry(), listPlace);
    QCOMPARE(rig.boxes.shownTexts(),
             QStringList{QStringLiteral("Load Web Files: Upload completed: all 4 blocks sent (200 bytes).")});
}

void TestWebFilesPage::uploadCutShortIsNotCompleted()
{
    Rig rig;
    QVERIFY(rig.connectToModule({QStringLiteral("close-upload=2")}));
    rig.add({rig.file(QStringLiteral("a.htm"), QByteArray(187, 'h'))});
    QSignalSpy ended(&rig.session, &config::ModuleSession::disconnected);

    rig.click(QStringLiteral("BLoadFiles"));
    QVERIFY(ended.wait(WaitMs));

    QVERIFY(rig.pageRestored());
    QVERIFY(!rig.page.uploading());
    QCOMPARE(rig.status(), QStringLiteral("Upload not completed"));
    QCOMPARE(rig.boxes.shownTexts(),
             QStringList{
                 QStringLiteral("Load files error: Upload not completed: the connection ended after 2 of 4 blocks.")});
    QCOMPARE(rig.progress()->value(), 64);
    QVERIFY(rig.module().core().files().empty());
}

void TestWebFilesPage::silentModuleEndsTheUpload()
{
    // A module that accepts the connection and never answers.
    Rig rig;
    ModulePeer module;
    QVERIFY(module.listen());
    rig.session.open(module.address(), config::Port::WebLoad, module.port());
    QTRY_VERIFY_WITH_TIMEOUT(rig.session.isConnected(), WaitMs);
    rig.page.uploadSession().setReplyTimeout(300);
    rig.add({rig.file(QStringLiteral("a.htm"), QByteArray(187, 'h'))}); // four blocks
    QSignalSpy ended(&rig.session, &config::ModuleSession::disconnected);

    rig.click(QStringLiteral("BLoadFiles"));
    QVERIFY(rig.pageBusy());
    QVERIFY(ended.wait(WaitMs));

    QVERIFY(rig.pageRestored());
    QVERIFY(!rig.page.uploading());
    QVERIFY(!rig.session.isConnected());
    QCOMPARE(rig.status(), QStringLiteral("Upload not completed"));
    QCOMPARE(
        rig.boxes.shownTexts(),
        QStringList{QStringLiteral("Load files error: Upload not completed: no reply from the module within 0.3 s, "
                                   "after 0 of 4 blocks.")});
}

void TestWebFilesPage::statusBarClickOpensTheExportOnce()
{
    // The main window's status bar, its page on the upload port: one click, one save dialog.
    ScriptedProgram program;
    QTemporaryDir folder;
    const std::unique_ptr<sim::Simulator> simulator = startModule();
    QVERIFY(simulator);
    config::TIPForm form(program.boxes, program.dialogs, [](const QString &, const QStringList &) {});
    form.show();
    QSignalSpy connected(&form.session(), &config::ModuleSession::connected);
    form.session().open(loopbackText(1), config::Port::WebLoad, TestPorts.webLoad);
    QVERIFY(connected.wait(WaitMs));
    QVERIFY(form.webFilesPage()->isVisible());
    program.dialogs.queueOpen({writeFile(folder, QStringLiteral("a.htm"), QByteArray::fromHex("68656C6C6F"))});
    QTest::mouseClick(findControl<QPushButton>(*form.webFilesPage(), QStringLiteral("BAddFile")), Qt::LeftButton);

    program.dialogs.queueSave(folder.filePath(QStringLiteral("first")));
    QTest::mouseClick(findControl<QLabel>(form, QStringLiteral("StatusPanel")), Qt::LeftButton);
    QCOMPARE(program.dialogs.saveRequests().size(), 1);
    QVERIFY(QFile::exists(folder.filePath(QStringLiteral("first.inc"))));

    program.dialogs.queueSave(folder.filePath(QStringLiteral("second")));
    QTest::mouseClick(findControl<QLabel>(form, QStringLiteral("StatusPanel")), Qt::LeftButton);
    QCOMPARE(program.dialogs.saveRequests().size(), 2);
    QVERIFY(QFile::exists(folder.filePath(QStringLiteral("second.inc"))));
    QVERIFY(program.boxes.shown().isEmpty());
}

QTEST_MAIN(TestWebFilesPage)
#include "tst_webfilespage.moc"
