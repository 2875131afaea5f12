#include "addresslist.h"

#include "discovery/addressrange.h"
#include "netclient/dottedaddress.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>

namespace tarn::ctl {

namespace {

// The addresses gathered so far, in order, each once.
class Gathered {
public:
    void add(const QString &address)
    {
        if (m_seen.contains(address))
            return;
        m_seen.insert(address);
        m_addresses.append(address);
    }
    QStringList take() { return std::move(m_addresses); }

private:
    QStringList m_addresses;
    QSet<QString> m_seen;
};

// One address or one range; `where` says where it was read ("" on the command line).
std::optional<QString> addEntry(const QString &entry, const QString &where, Gathered &gathered)
{
    const QString prefix = where.isEmpty() ? QString() : where + QStringLiteral(": ");
    if (!entry.contains(u'/') && !entry.contains(u'-')) {
        const auto address = netclient::dottedIPv4(entry);
        if (!address)
            return QStringLiteral("%1'%2' is not a dotted IPv4 address").arg(prefix, entry);
        gathered.add(address->toString());
        return std::nullopt;
    }
    // A range is a module list, never a sweep: no more than scan sweeps unasked.
    const auto range = discovery::parseAddressRange(entry.toStdString(), false);
    if (!range)
        return prefix + QString::fromStdString(range.error().message);
    for (std::uint64_t value = range->first; value <= range->last; ++value)
        gathered.add(QString::fromStdString(discovery::addressText(static_cast<std::uint32_t>(value))));
    return std::nullopt;
}

// A scan --json document: {"modules": [{"address": "A.B.C.D", ...}, ...], ...}.
std::optional<QString> addScanDocument(const QByteArray &content, const QString &name, Gathered &gathered)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(content, &parseError);
    if (parseError.error != QJsonParseError::NoError)
        return QStringLiteral("%1: not a scan --json document (%2 at byte %3)")
            .arg(name, parseError.errorString())
            .arg(parseError.offset);
    const QJsonValue modules = document.object().value(QStringLiteral("modules"));
    if (!modules.isArray())
        return QStringLiteral("%1: not a scan --json document (no \"modules\" list)").arg(name);
    const QJsonArray list = modules.toArray();
    for (qsizetype i = 0; i < list.size(); ++i) {
        const QJsonValue address = list[i].toObject().value(QStringLiteral("address"));
        const QString where = QStringLiteral("%1: module %2").arg(name).arg(i + 1);
        if (!address.isString())
            return QStringLiteral("%1 has no \"address\"").arg(where);
        if (const auto error = addEntry(address.toString(), where, gathered))
            return error;
    }
    return std::nullopt;
}

std::optional<QString> addLines(const QByteArray &content, const QString &name, Gathered &gathered)
{
    const QList<QByteArray> lines = content.split('\n');
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QByteArray line = lines[i];
        if (const qsizetype hash = line.indexOf('#'); hash >= 0)
            line.truncate(hash);
        const QString entry = QString::fromUtf8(line.trimmed());
        if (entry.isEmpty())
            continue;
        if (const auto error = addEntry(entry, QStringLiteral("%1:%2").arg(name).arg(i + 1), gathered))
            return error;
    }
    return std::nullopt;
}

std::optional<QString> addFile(const QString &entry, QIODevice &standardInput, Gathered &gathered)
{
    const QString path = entry.mid(1);
    QByteArray content;
    QString name = path;
    if (path == QLatin1String("-")) {
        name = QStringLiteral("standard input");
        content = standardInput.readAll();
    } else {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return QStringLiteral("cannot read '%1': %2").arg(path, file.errorString());
        content = file.readAll();
    }
    if (content.trimmed().startsWith('{'))
        return addScanDocument(content, name, gathered);
    return addLines(content, name, gathered);
}

} // namespace

bool looksLikeAddressEntry(const QString &argument)
{
    return !argument.isEmpty() && (argument.front().isDigit() || argument.front() == u'@') && !argument.contains(u'=');
}

protocol::Result<QStringList, QString> readAddressList(const QStringList &entries, QIODevice &standardInput)
{
    Gathered gathered;
    bool standardInputRead = false;
    for (const QString &entry : entries) {
        std::optional<QString> error;
        if (entry.startsWith(u'@')) {
            if (entry == QLatin1String("@-")) {
                if (standardInputRead)
                    return QStringLiteral("@- is named twice: standard input is read once");
                standardInputRead = true;
            }
            error = addFile(entry, standardInput, gathered);
        } else {
            error = addEntry(entry, {}, gathered);
        }
        if (error)
            return *error;
    }
    QStringList addresses = gathered.take();
    if (addresses.isEmpty())
        return QStringLiteral("%1 names no module address").arg(entries.join(u' '));
    return addresses;
}

} // namespace tarn::ctl
