#pragma once

#include "protocol/bytes.h"
#include "protocol/result.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The web bundle: a table of "/" name, space, 16-bit offset and 16-bit size per file, ended by
// "$$", followed by the files' contents in table order.
namespace tarn::webload {

struct WebFileRef {
    std::string_view name; // without directory; one byte per character
    protocol::ByteView content;
};

struct BundleError {
    std::string message; // a sentence the window can show as it stands
    std::string reason;  // the same in a few words, for a list row: "more than 65 535 bytes"
};

// The most bytes a file of a bundle may hold, and the last byte of the bundle it may start at:
// offsets and sizes travel in 16 bits.
inline constexpr std::size_t BundleFieldMax = 0xFFFF;

// Refuses, with a message naming the file, a name that is empty, holds a space or a character
// outside printable ASCII, and any offset or size that does not fit its 16-bit field.
protocol::Result<protocol::Bytes, BundleError> BuildWebBundle(const std::vector<WebFileRef> &files);

// What BuildWebBundle would refuse, file by file in list order (nothing for a file it takes), so
// that a list can mark its entries before any bundle is built.
std::vector<std::optional<BundleError>> CheckWebBundle(const std::vector<WebFileRef> &files);

// A web bundle's file name ends in exactly this; the upgrader refuses any other, with this text.
inline constexpr std::string_view BundleExtension = ".web";
inline constexpr std::string_view WrongBundleExtensionText = "Wrong extension file: *.web";

enum class BundleName {
    Bundle,    // the extension is exactly ".web"
    OtherCase, // ".WEB", ".Web" ...: meant as a bundle, but the upgrader refuses the name
    Other,     // not a bundle's name
};

// How the name of `path` reads; its extension runs from the last dot of the name (after the
// last '/'), dot included.
BundleName classifyBundleName(std::string_view path);

// " dw 0xHHLL\r\n" per pair of bytes, little-endian words; an odd last byte pairs with 0xFF.
std::string IncludeText(protocol::ByteView bundle);

struct BundleFile {
    std::string path;           // "/" + name, as the module serves it
    protocol::ByteView content; // inside the parsed bundle
};

// The module's reading of a bundle. Refuses a table without "$$", a record without its space or
// cut short, a name the builder would refuse (empty, or a byte outside printable ASCII), and any
// file whose bytes lie outside the bundle. Bytes after the last file's content are allowed.
protocol::Result<std::vector<BundleFile>, BundleError> ParseWebBundle(protocol::ByteView bundle);

} // namespace tarn::webload
