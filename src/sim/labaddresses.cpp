/*
 * Changes an interface's IPv4 addresses by feeding one batch of commands to the ip program. add()
 * and remove() differ only in the verb they hand to run(), which writes a line per entry, waits
 * for the process and turns a failure into a sentence in *error, so callers must pass a valid
 * pointer. The calls block until ip ends or a timeout passes.
 */
#include "labaddresses.h"

#include "protocol/dottedaddress.h"

#include <QProcess>

#include <bit>

namespace tarn::sim {

namespace {

constexpr int IpTimeoutMs = 10000;

QString dotted(const protocol::Ipv4Bytes &address)
{
    return QString::fromStdString(protocol::DottedAddressText(address));
}

} // namespace

LabAddresses::LabAddresses(QString interfaceName)
    : m_interface(std::move(interfaceName))
{
}

int LabAddresses::prefixLength(const protocol::Ipv4Bytes &mask)
{
    const std::uint32_t value = (std::uint32_t{mask[0]} << 24) | (std::uint32_t{mask[1]} << 16)
        | (std::uint32_t{mask[2]} << 8) | std::uint32_t{mask[3]};
    return std::countl_one(value); // a mask with holes counts up to its first hole
}

bool LabAddresses::add(const std::vector<LabAddress> &entries, QString *error) const
{
    // "replace" also succeeds for an address the interface already has, where "add" would fail.
    return run(QStringLiteral("replace"), entries, error);
}

bool LabAddresses::remove(const std::vector<LabAddress> &entries, QString *error) const
{
    return run(QStringLiteral("del"), entries, error);
}

bool LabAddresses::run(const QString &verb, const std::vector<LabAddress> &entries, QString *error) const
{
    if (entries.empty())
        return true;
    QByteArray commands;
    for (const LabAddress &entry : entries) {
        commands += QStringLiteral("address %1 %2/%3 dev %4\n")
                        .arg(verb, dotted(entry.address))
                        .arg(prefixLength(entry.mask))
                        .arg(m_interface)
                        .toLatin1();
    }
    QProcess ip;
    // -force: a batch goes on after a failed line (an address already gone on removal).
    ip.start(QStringLiteral("ip"), {QStringLiteral("-force"), QStringLiteral("-batch"), QStringLiteral("-")});
    if (!ip.waitForStarted(IpTimeoutMs)) {
        *error = QStringLiteral("cannot run ip: %1").arg(ip.errorString());
        return false;
    }
    ip.write(commands);
    // ip reads its batch up to the end of input, so without this it would wait for more lines
    // until the timeout.
    ip.closeWriteChannel();
    // A failure does not mean that nothing changed: the other lines of the batch may have taken
    // effect.
    if (!ip.waitForFinished(IpTimeoutMs) || ip.exitStatus() != QProcess::NormalExit || ip.exitCode() != 0) {
        *error = QStringLiteral("ip address %1 on %2 failed: %3")
                     .arg(verb, m_interface, QString::fromLocal8Bit(ip.readAllStandardError()).trimmed());
        return false;
    }
    return true;
}

} // namespace tarn::sim
