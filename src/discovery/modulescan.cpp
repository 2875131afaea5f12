#include "modulescan.h"

namespace tarn::discovery {

ModuleScan::ModuleScan(ScanVariant variant, QObject *parent)
    : QObject(parent)
    , m_variant(variant)
    , m_session(discoveryScanSettings())
{
    connect(&m_session, &ScanSession::datagramRead, this, &ModuleScan::datagramRead);
    connect(&m_session, &ScanSession::packetReceived, this, &ModuleScan::decode);
    connect(&m_session, &ScanSession::finished, this, &ModuleScan::finished);
}

ModuleScan::~ModuleScan() = default;

void ModuleScan::decode(const QByteArray &data, const QString &sourceAddress)
{
    const QByteArray source = sourceAddress.toLatin1();
    const ScanReply reply =
        DecodeScanReply(protocol::ByteView(reinterpret_cast<const std::uint8_t *>(data.constData()),
                                           static_cast<std::size_t>(data.size())),
                        std::string_view(source.constData(), static_cast<std::size_t>(source.size())), m_variant);
    for (const TModule &module : reply.rows)
        Q_EMIT moduleFound(module);
    if (reply.error)
        Q_EMIT replyFailed(*reply.error);
}

} // namespace tarn::discovery
