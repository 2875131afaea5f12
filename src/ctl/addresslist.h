#pragma once

#include "protocol/result.h"

#include <QIODevice>
#include <QString>
#include <QStringList>

namespace tarn::ctl {

// The modules a command line names: each entry one address ("10.20.0.5", read as tarnctl reads
// any address), a range as scan --range takes it ("10.20.0.0/24", "10.20.0.5-10.20.0.80"), or
// "@FILE" / "@-" (standard input): one entry a line (an address or a range; blank lines and
// "#" comments skipped), or a scan --json document, whose modules' addresses are taken. The
// addresses come in the order named, each once; the error names the entry that is wrong.
// `standardInput` is what "@-" reads.
protocol::Result<QStringList, QString> readAddressList(const QStringList &entries, QIODevice &standardInput);

// Whether a command-line argument is written as an entry of an address list (a digit or "@"
// first, no "=") rather than the word, KEY=VALUE or name that follows the addresses.
bool looksLikeAddressEntry(const QString &argument);

} // namespace tarn::ctl
