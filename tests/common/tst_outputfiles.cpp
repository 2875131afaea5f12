// The one rule for the files the tools write: regular files replaced whole or not at all,
// devices and FIFOs written into and left what they are, and the outputs of one run written
// together, so that one that cannot be written leaves the others as they were.
#include "common/outputfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <optional>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace tarn::common;

namespace {

const QByteArray Earlier(41, 'e');
const QByteArray NewBytes = QByteArrayLiteral("the new output, longer than sixteen bytes");

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

mode_t typeOf(const QString &path)
{
    struct stat status { };
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? (status.st_mode & S_IFMT) : 0;
}

// Files this process writes may not grow beyond `bytes` while it lives: a write past the limit
// fails as on a full disk, in the middle of the file.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        getrlimit(RLIMIT_FSIZE, &m_saved);
        m_savedHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = m_saved;
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_savedHandler);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit m_saved{};
    void (*m_savedHandler)(int) = nullptr;
};

// One output of a row, as "kind:name": "new" (no file yet), "earlier" (a regular file with
// the earlier bytes), "fifo" (read by this test), "null" and "full" (character devices of
// this test's own, made like /dev/null and /dev/full; writing into the second fails with
// ENOSPC).
struct Output {
    QString kind;
    QString path;
    int reader = -1; // a FIFO's read end
};

} // namespace

class TestOutputFiles : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void outputsAreWrittenTogether_data();
    void outputsAreWrittenTogether();
};

void TestOutputFiles::outputsAreWrittenTogether_data()
{
    QTest::addColumn<QStringList>("outputs");
    QTest::addColumn<int>("sizeLimit");  // 0: none
    QTest::addColumn<QString>("error");  // how the message starts; empty when the write succeeds
    QTest::addColumn<QString>("reason"); // what else the message holds

    const auto row = [](const char *name, QStringList outputs, int sizeLimit, const char *error,
                        const char *reason = "") {
        QTest::newRow(name) << outputs << sizeLimit << QString::fromLatin1(error) << QString::fromLatin1(reason);
    };
    row("new-file", {QStringLiteral("new:site.web")}, 0, "");
    row("replaces-the-earlier-file", {QStringLiteral("earlier:site.web")}, 0, "");
    row("folder-missing", {QStringLiteral("new:no-such-folder/site.web")}, 0, "Cannot create file");
    // The disk fills up half-way through the new file.
    row("write-fails-half-way", {QStringLiteral("earlier:site.web")}, 16, "Cannot write file");
    row("a-folder-is-not-replaced", {QStringLiteral("folder:site.web")}, 0, "Cannot create file");
    row("fifo-is-written-into", {QStringLiteral("fifo:pipe")}, 0, "");
    row("device-is-written-into", {QStringLiteral("null:null")}, 0, "");
    row("full-device-fails-and-stays", {QStringLiteral("full:full")}, 0, "Cannot write file", "No space left");
    row("two-files", {QStringLiteral("earlier:site.web"), QStringLiteral("new:site.inc")}, 0, "");
    row("file-and-fifo", {QStringLiteral("earlier:site.web"), QStringLiteral("fifo:pipe")}, 0, "");
    // The second cannot be created: the first is not replaced either.
    row("second-folder-missing", {QStringLiteral("earlier:site.web"), QStringLiteral("new:missing/site.inc")}, 0,
        "Cannot create file");
    // No stream is written before every file could be.
    row("file-fails-fifo-untouched", {QStringLiteral("earlier:site.web"), QStringLiteral("fifo:pipe")}, 16,
        "Cannot write file");
    // A stream that fails leaves the files before and after it as they were.
    row("stream-fails-files-kept",
        {QStringLiteral("earlier:site.web"), QStringLiteral("full:full"), QStringLiteral("earlier:site.inc")}, 0,
        "Cannot write file", "No space left");
    row("one-file-named-twice", {QStringLiteral("earlier:site.web"), QStringLiteral("earlier:./site.web")}, 0, "\"",
        "is named for two outputs");
}

void TestOutputFiles::outputsAreWrittenTogether()
{
    QFETCH(QStringList, outputs);
    QFETCH(int, sizeLimit);
    QFETCH(QString, error);
    QFETCH(QString, reason);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    std::vector<Output> made;
    OutputFiles files;
    for (const QString &output : std::as_const(outputs)) {
        const QString kind = output.section(u':', 0, 0);
        const QString path = folder.filePath(output.section(u':', 1));
        Output item{kind, path};
        const QByteArray name = QFile::encodeName(path);
        if (kind == QLatin1String("earlier") && !QFileInfo::exists(path)) {
            writeFile(path, Earlier);
        } else if (kind == QLatin1String("folder")) {
            QVERIFY(QDir(folder.path()).mkdir(output.section(u':', 1)));
        } else if (kind == QLatin1String("fifo")) {
            QVERIFY(::mkfifo(name.constData(), 0600) == 0);
            // Opened for reading first, without waiting for a writer, so the write finds a reader.
            item.reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            QVERIFY(item.reader >= 0);
        } else if (kind == QLatin1String("null") || kind == QLatin1String("full")) {
            const dev_t device = ::makedev(1, kind == QLatin1String("null") ? 3 : 7);
            if (::mknod(name.constData(), S_IFCHR | 0600, device) != 0)
                QSKIP("making a device node needs root");
        }
        made.push_back(item);
        files.add(path, NewBytes);
    }

    std::optional<OutputError> failed;
    {
        std::optional<FileSizeLimit> limit;
        if (sizeLimit > 0)
            limit.emplace(static_cast<rlim_t>(sizeLimit));
        if (const auto written = files.write(); !written)
            failed = written.error();
    }

    if (error.isEmpty())
        QVERIFY2(!failed, qPrintable(failed->message));
    else
        QVERIFY(failed);
    if (failed) {
        QVERIFY2(failed->message.startsWith(error), qPrintable(failed->message));
        QVERIFY2(failed->message.contains(reason), qPrintable(failed->message));
    }
    for (const Output &output : made) {
        if (output.kind == QLatin1String("fifo")) {
            QCOMPARE(typeOf(output.path), mode_t{S_IFIFO});
            QByteArray got(NewBytes.size() + 1, '\0');
            const ssize_t read = ::read(output.reader, got.data(), static_cast<std::size_t>(got.size()));
            ::close(output.reader);
            if (failed) {
                QVERIFY(read <= 0);
            } else {
                QCOMPARE(read, static_cast<ssize_t>(NewBytes.size()));
                QCOMPARE(got.left(NewBytes.size()), NewBytes);
            }
        } else if (output.kind == QLatin1String("null") || output.kind == QLatin1String("full")) {
            QCOMPARE(typeOf(output.path), mode_t{S_IFCHR});
        } else if (output.kind == QLatin1String("folder")) {
            QCOMPARE(typeOf(output.path), mode_t{S_IFDIR});
        } else if (!failed) {
            QCOMPARE(readFile(output.path), NewBytes);
        } else if (output.kind == QLatin1String("earlier")) {
            QCOMPARE(readFile(output.path), Earlier);
        } else {
            QVERIFY(!QFileInfo::exists(output.path));
        }
    }
    // No temporary file is left beside the outputs.
    QStringList expected;
    for (const Output &output : made) {
        if (typeOf(output.path) != 0 && QFileInfo(output.path).absolutePath() == QDir(folder.path()).absolutePath())
            expected << QFileInfo(output.path).fileName();
    }
    expected.removeDuplicates();
    expected.sort();
    QCOMPARE(QDir(folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System, QDir::Name),
             expected);
}

QTEST_GUILESS_MAIN(TestOutputFiles)
#include "tst_outputfiles.moc"
