#include "dottedaddress.h"

namespace tarn::protocol {

Converted<std::optional<Ipv4Bytes>> DottedAddressBytes(std::string_view text)
{
    const Converted<bool> dotted = IsDottedAddress(text);
    if (!dotted)
        return dotted.error();
    if (!*dotted)
        return std::optional<Ipv4Bytes>{};
    // A text that passed has no empty part, so the reading gives exactly the parts checked.
    return IPTextToBytes(text);
}

} // namespace tarn::protocol
