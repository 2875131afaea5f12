// The text helpers on arbitrary text: they must return a value or a conversion error, and
// never read outside the text.
#include "protocol/texts.h"

#include <cstdlib>
#include <string_view>

using namespace tarn::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);

    const auto integer = ParseInt(text);
    if (!integer && integer.error().text() != text)
        std::abort();
    (void)ParseHexByte(text);

    const auto dotted = IsDottedAddress(text);
    const auto bytes = IPTextToBytes(text);
    // The two agree on which texts hold a non-number, and a valid address converts.
    if (dotted.ok() != bytes.ok())
        std::abort();
    if (dotted && *dotted && !bytes->has_value())
        std::abort();

    if (size >= 1) {
        if (ByteToBinaryText(data[0]).size() != 8)
            std::abort();
    }
    if (size >= 4)
        (void)VersionText(readU32(ByteView(data, size), 0));
    (void)MacText(ByteView(data, std::min<std::size_t>(size, 6)));
    (void)TextUpToNul(ByteView(data, size));
    return 0;
}
