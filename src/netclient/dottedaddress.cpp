#include "dottedaddress.h"

#include "protocol/dottedaddress.h"

namespace tarn::netclient {

std::optional<QHostAddress> dottedIPv4(const QString &text)
{
    const auto bytes = protocol::DottedAddressBytes(text.toStdString());
    if (!bytes || !bytes->has_value())
        return std::nullopt;
    return QHostAddress(protocol::AddressWord(**bytes));
}

} // namespace tarn::netclient
