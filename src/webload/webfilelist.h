#pragma once

#include "protocol/result.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tarn::webload {

// One entry of the web-file list: the file as it was when it was added.
struct CWWWFile {
    QString FileName;   // without directory, case kept
    QByteArray Content; // read once, when the file was added
    qint64 Size = 0;
};

// Why a file could not be read or written, or why the list has no bundle: a sentence that
// names the file, to be shown as it stands.
struct ListError {
    QString message;
};

// Why an entry cannot go into a bundle with the others: a few words for its row, and the whole
// sentence.
struct EntryProblem {
    QString reason;
    QString message;
};

// The web files chosen for a module, in the order they were added, and what is built from
// them: the bundle that is uploaded or saved as *.web, and its include text (*.inc), which
// common/outputfiles.h writes.
class WebFileList {
public:
    // Reads the whole file and appends it under its name without directory. On failure the list
    // is unchanged and the error names the file.
    protocol::Result<void, ListError> addFile(const QString &path);
    // Each file in order; stops at the first that cannot be read, keeping those before it.
    protocol::Result<void, ListError> addFiles(const QStringList &paths);
    void add(const QString &fileName, const QByteArray &content);

    // False, and nothing changes, for an index outside the list.
    bool remove(qsizetype index);
    bool move(qsizetype from, qsizetype to);
    void clear() { m_files.clear(); }

    qsizetype count() const { return m_files.size(); }
    bool isEmpty() const { return m_files.isEmpty(); }
    const CWWWFile &at(qsizetype index) const { return m_files.at(index); }
    const QList<CWWWFile> &files() const { return m_files; }
    QStringList names() const;
    QList<qint64> sizes() const;
    qint64 total() const;

    // What the controller shows: "(5) a.htm" per entry, "9 Bytes" for the total.
    static QString lineText(const CWWWFile &file);
    QStringList lines() const;
    QString totalText() const;

    // The bundle in list order, or the refusal of a list whose names or sizes the bundle's
    // fields cannot carry (a name with a space or a character beyond printable ASCII, an offset
    // or size beyond 16 bits); the refusal names the file.
    protocol::Result<QByteArray, ListError> bundle() const;
    // What the bundle would refuse, entry by entry in list order; nothing for an entry it takes.
    // An entry may be refused for where the entries before it put it.
    QList<std::optional<EntryProblem>> problems() const;
    // The bundle's limits in a sentence for the operator.
    static QString limitsText();
    // The include text of that bundle.
    protocol::Result<QByteArray, ListError> includeText() const;

private:
    QList<CWWWFile> m_files;
};

// Thousands set apart by spaces, as the operator reads a byte count: "15 044".
QString groupedNumber(qint64 value);

// A save name ends exactly in `suffix`, case and all: "site.WEB" becomes "site.WEB.web".
QString withSuffix(const QString &path, const QString &suffix);

} // namespace tarn::webload
