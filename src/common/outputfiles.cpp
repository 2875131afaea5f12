#include "outputfiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tarn::common {

namespace {

QString nameOf(const QString &path)
{
    return path == StandardOutputName ? QStringLiteral("standard output") : QDir::toNativeSeparators(path);
}

OutputError error(const QString &what, const QString &path, const QString &reason)
{
    return {QStringLiteral("%1 \"%2\". %3").arg(what, nameOf(path), reason)};
}

QString systemError(int number)
{
    return QString::fromLocal8Bit(std::strerror(number));
}

// A path that exists as anything but a regular file or a folder (a device, a FIFO, a socket).
bool isStream(const QString &path)
{
    struct stat status { };
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && !S_ISREG(status.st_mode)
        && !S_ISDIR(status.st_mode);
}

// An output that is written into: standard output, or a device or FIFO opened without
// truncation. Closed when it goes, unless it is standard output.
class Stream {
public:
    Stream(QString path, int descriptor)
        : m_path(std::move(path))
        , m_descriptor(descriptor)
    {
    }
    ~Stream()
    {
        if (m_descriptor != STDOUT_FILENO)
            ::close(m_descriptor);
    }
    Stream(const Stream &) = delete;
    Stream &operator=(const Stream &) = delete;

    static protocol::Result<std::unique_ptr<Stream>, OutputError> open(const QString &path)
    {
        if (path == StandardOutputName) {
            // What the run wrote there before through the C library goes first.
            std::fflush(stdout);
            return std::make_unique<Stream>(path, STDOUT_FILENO);
        }
        const int descriptor = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (descriptor < 0)
            return error(QStringLiteral("Cannot open file"), path, systemError(errno));
        auto stream = std::make_unique<Stream>(path, descriptor);
        // Opened without truncation: had it become a regular file since it was looked at, it
        // would be written over in place instead of replaced.
        struct stat status { };
        if (::fstat(descriptor, &status) != 0 || S_ISREG(status.st_mode))
            return error(QStringLiteral("Cannot write file"), path,
                         QStringLiteral("It was replaced by a regular file while it was opened."));
        return stream;
    }

    protocol::Result<void, OutputError> write(const QByteArray &bytes) const
    {
        qsizetype done = 0;
        while (done < bytes.size()) {
            const ssize_t written =
                ::write(m_descriptor, bytes.constData() + done, static_cast<std::size_t>(bytes.size() - done));
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return error(QStringLiteral("Cannot write file"), m_path,
                             written < 0 ? systemError(errno) : QStringLiteral("Nothing could be written."));
            done += written;
        }
        return {};
    }

private:
    QString m_path;
    int m_descriptor;
};

// A regular file written beside its target, put in place by commit().
protocol::Result<std::unique_ptr<QSaveFile>, OutputError> prepare(const QString &path, const QByteArray &bytes)
{
    auto file = std::make_unique<QSaveFile>(path);
    // Unbuffered: a buffered save file flushes at commit() and, on a full disk, takes a short
    // write there for success, renaming a cut-short file over the target.
    if (!file->open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return error(QStringLiteral("Cannot create file"), path, file->errorString());
    const qint64 written = file->write(bytes);
    if (written == bytes.size())
        return file;
    // Without a commit the target stays as it was and the temporary file goes.
    const OutputError failed = file->error() != QFileDevice::NoError
        ? error(QStringLiteral("Cannot write file"), path, file->errorString())
        : error(
            QStringLiteral("Cannot write file"), path,
            QStringLiteral("Only %1 of %2 bytes could be written.").arg(qMax<qint64>(written, 0)).arg(bytes.size()));
    file->cancelWriting();
    return failed;
}

QString identityOf(const QString &path)
{
    return path == StandardOutputName ? path : QFileInfo(path).absoluteFilePath();
}

} // namespace

void OutputFiles::add(const QString &path, const QByteArray &bytes)
{
    m_outputs.push_back({path, bytes});
}

protocol::Result<void, OutputError> OutputFiles::write() const
{
    for (std::size_t i = 0; i < m_outputs.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) {
            if (identityOf(m_outputs[i].path) == identityOf(m_outputs[j].path))
                return OutputError{QStringLiteral("\"%1\" is named for two outputs.").arg(nameOf(m_outputs[i].path))};
        }
    }
    // The save files cancel what they wrote when they go without a commit.
    std::vector<std::unique_ptr<QSaveFile>> files;
    std::vector<std::pair<std::unique_ptr<Stream>, const QByteArray *>> streams;
    for (const Output &output : m_outputs) {
        if (output.path == StandardOutputName || isStream(output.path)) {
            auto stream = Stream::open(output.path);
            if (!stream)
                return stream.error();
            streams.emplace_back(*std::move(stream), &output.bytes);
            continue;
        }
        auto file = prepare(output.path, output.bytes);
        if (!file)
            return file.error();
        files.push_back(*std::move(file));
    }
    for (const auto &[stream, bytes] : streams) {
        if (const auto written = stream->write(*bytes); !written)
            return written.error();
    }
    for (const auto &file : files) {
        if (!file->commit())
            return error(QStringLiteral("Cannot write file"), file->fileName(), file->errorString());
    }
    return {};
}

protocol::Result<void, OutputError> writeOutput(const QString &path, const QByteArray &bytes)
{
    OutputFiles outputs;
    outputs.add(path, bytes);
    return outputs.write();
}

} // namespace tarn::common
