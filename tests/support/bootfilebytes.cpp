/*
 * Builds a boot file in memory, with filler on both sides so that the signature starts at offset
 * 16.
 */
#include "bootfilebytes.h"

#include <string_view>

namespace tarn::test {

protocol::Bytes bootFileBytes(std::uint32_t type, std::uint32_t version, std::uint32_t minimum, std::size_t imageBytes)
{
    protocol::Bytes file(16, 0x11);
    for (const char c : std::string_view("Korvan"))
        file.push_back(static_cast<std::uint8_t>(c));
    protocol::appendU32(file, type);
    protocol::appendU32(file, version);
    protocol::appendU32(file, minimum);
    // The cast keeps the low byte: i = 37 gives 259, stored as 3.
    for (std::size_t i = 0; i < imageBytes; ++i)
        file.push_back(static_cast<std::uint8_t>(i * 7));
    return file;
}

} // namespace tarn::test
