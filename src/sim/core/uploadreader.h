#pragma once

#include "protocol/bytes.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What the module makes of the bytes uploaded on port 8004, read from the formats themselves so
// that a fault in the tools' own readers cannot hide a fault in what their writers send.
namespace tarn::sim {

struct StoredFile {
    std::string path; // "/" and the name as the table spells it, byte for byte
    protocol::Bytes content;
};

// A web bundle: per file "/", the name, a space, its offset and size (16 bits each), then "$$",
// then the contents in table order from the table's end on, without gaps. Nothing for a table
// that ends without "$$", a record cut short or without its space, an empty name or one with a
// byte outside printable ASCII, a file that does not start where the one before it ended (the
// first one: at the table's end) or that ends beyond the upload. The last block's padding lies
// after the contents and is not read.
std::optional<std::vector<StoredFile>> readWebBundle(protocol::ByteView upload);

// The header a boot file carries at bytes 16 to 33: "Korvan", then its device type, its firmware
// version and the lowest version it may be loaded on, 32 bits each, most significant byte first.
// The module takes the first two; the tools check the third before they upload.
struct BootImage {
    std::uint32_t deviceType = 0;
    std::uint32_t firmwareVersion = 0;
};

// Nothing when the file is shorter than its header or the signature differs in any byte.
std::optional<BootImage> readBootImage(protocol::ByteView file);

} // namespace tarn::sim
