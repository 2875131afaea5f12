#include "dottedaddress.h"

#include "protocol/dottedaddress.h"

namespace tarn::netclient {

std::optional<QHostAddress> dottedIPv4(const QString &text)
{
    const auto bytes = protocol::DottedAddressBytes(text.toStdString());
    // Either of the two optional layers may be empty; both mean no address.
    if (!bytes || !bytes->has_value())
        return std::nullopt;
    const protocol::Ipv4Bytes &b = **bytes;
    return QHostAddress((quint32{b[0]} << 24) | (quint32{b[1]} << 16) | (quint32{b[2]} << 8) | quint32{b[3]});
}

} // namespace tarn::netclient
