#pragma once

#include "conversionerror.h"
#include "texts.h"

#include <optional>
#include <string_view>

namespace tarn::protocol {

// The address check of every address a person types (the windows' address fields, the
// upgrader's command line, tarnctl's arguments, a scan range): exactly three dots and four
// decimal numbers 0 to 255, none empty. The four bytes of a text that passes, no bytes for one
// that does not; a part that is not a number fails the conversion, naming that part.
Converted<std::optional<Ipv4Bytes>> DottedAddressBytes(std::string_view text);

} // namespace tarn::protocol
