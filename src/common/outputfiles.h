#pragma once

#include "protocol/result.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace tarn::common {

// Why the outputs of a run were not written: a sentence that names the file, to be shown as it
// stands.
struct OutputError {
    QString message;
};

// The name that stands for standard output.
inline const QString StandardOutputName = QStringLiteral("-");

// The files one run writes (a bundle and its include text, a settings backup), all by one rule.
// "-" is standard output. A path that names a device, a FIFO or a socket is written into, never
// replaced. Any other path is a regular file, replaced whole or not at all.
//
// Every regular file is first written beside its target and every other output opened; only
// when all of that worked are the streams written, and then the files put in place. So an
// output that cannot be written leaves the regular files as they were, and no stream is written
// before every file could be. What a stream took before it failed cannot be taken back.
class OutputFiles {
public:
    void add(const QString &path, const QByteArray &bytes);
    protocol::Result<void, OutputError> write() const;

private:
    struct Output {
        QString path;
        QByteArray bytes;
    };
    std::vector<Output> m_outputs;
};

// One output by the rule above.
protocol::Result<void, OutputError> writeOutput(const QString &path, const QByteArray &bytes);

} // namespace tarn::common
