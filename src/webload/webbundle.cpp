/*
 * Packs web files into one binary bundle, reads such a bundle back and prints it as " dw" text
 * lines. Building takes two steps: CheckWebBundle() judges names, offsets and sizes, and
 * BuildWebBundle() writes table and contents only when nothing was refused. Both start their
 * offsets from tableLength(), so the checked positions are the written ones. ParseWebBundle()
 * walks the table alone and returns views into the caller's bytes, which must outlive them.
 */
#include "webbundle.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tarn::webload {

namespace {

constexpr std::uint8_t RecordMark = 0x2F;             // "/": the module serves each file under "/" + name
constexpr std::uint8_t NameEnd = 0x20;                // the space that ends a name in its record
constexpr std::uint8_t TableEnd = 0x24;               // "$$" ends the table
constexpr std::size_t PlaceSize = 4;                  // 16-bit offset and 16-bit size after the name's space
constexpr std::size_t RecordOverhead = 2 + PlaceSize; // with "/" and the space
constexpr std::size_t TableEndSize = 2;

// The module reads a name up to the first space, one byte per character: only printable
// one-byte ASCII other than the space reads back as it was written.
constexpr bool isNameByte(std::uint8_t byte)
{
    // 0x7F is DEL, a control character, so it is left out along with everything above it.
    return byte > 0x20 && byte < 0x7F;
}

std::string quoted(std::string_view name)
{
    // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) about "\"" + std::string.
    std::string text(1, '"');
    text.append(name).push_back('"');
    return text;
}

std::optional<BundleError> checkName(std::string_view name, std::size_t position)
{
    // With no name to quote, the message gives the place in the list, counted from 1.
    if (name.empty())
        return BundleError{"The web file at position " + std::to_string(position) + " of the list has an empty name.",
                           "empty name"};
    for (const char c : name) {
        // Tested before isNameByte(), which refuses a space too but would lead to the less exact
        // message.
        if (c == ' ')
            return BundleError{"The web file name " + quoted(name)
                                   + " holds a space: the module would read the name only up to it.",
                               "name holds a space"};
        if (!isNameByte(static_cast<std::uint8_t>(c)))
            return BundleError{"The web file name " + quoted(name)
                                   + " holds a character that is not printable ASCII: the module cannot read it back.",
                               "name not printable ASCII"};
    }
    return std::nullopt;
}

std::optional<BundleError> checkPlace(std::string_view name, std::size_t offset, std::size_t size)
{
    if (size > BundleFieldMax)
        return BundleError{"The web file " + quoted(name) + " holds " + std::to_string(size)
                               + " bytes: a file in a bundle holds at most 65535 bytes.",
                           "more than 65 535 bytes"};
    // The limit itself is allowed. With files "a" and "b" the table takes 16 bytes; if "a" holds
    // 65535 bytes it still passes, but "b" would start at 65551 and is refused.
    if (offset > BundleFieldMax)
        return BundleError{"The web file " + quoted(name) + " would start at byte " + std::to_string(offset)
                               + " of the bundle: a file in a bundle starts at byte 65535 at the latest.",
                           "starts after byte 65 535 of the bundle"};
    return std::nullopt;
}

std::size_t tableLength(const std::vector<WebFileRef> &files)
{
    // The contents follow the table directly, so this length is also the offset of the first file.
    // For one file "a.htm" it is 5 + 6 + 2 = 13; an empty list gives 2.
    std::size_t length = TableEndSize;
    for (const WebFileRef &file : files)
        length += file.name.size() + RecordOverhead;
    return length;
}

char hexDigit(unsigned value)
{
    // Only the low four bits count, which lets appendHexByte() pass the whole byte for its second
    // digit.
    return "0123456789ABCDEF"[value & 0xFu];
}

void appendHexByte(std::string &out, std::uint8_t byte)
{
    out.push_back(hexDigit(byte >> 4u));
    out.push_back(hexDigit(byte));
}

// The parser passes the start of the record, counted from 0, even when the bad byte comes later in
// it.
BundleError malformed(std::size_t at, const std::string &what)
{
    return BundleError{"The web bundle's table is malformed at byte " + std::to_string(at) + ": " + what + ".", what};
}

} // namespace

std::vector<std::optional<BundleError>> CheckWebBundle(const std::vector<WebFileRef> &files)
{
    std::vector<std::optional<BundleError>> problems;
    problems.reserve(files.size());
    std::size_t offset = tableLength(files);
    for (std::size_t i = 0; i < files.size(); ++i) {
        const WebFileRef &file = files[i];
        // A file gets at most one problem: its offset and size are looked at only when the name
        // passes.
        std::optional<BundleError> problem = checkName(file.name, i + 1);
        if (!problem)
            problem = checkPlace(file.name, offset, file.content.size());
        problems.push_back(std::move(problem));
        // Added for a refused file too, so later files are judged at the position they have with
        // the whole list in the bundle.
        offset += file.content.size();
    }
    return problems;
}

protocol::Result<protocol::Bytes, BundleError> BuildWebBundle(const std::vector<WebFileRef> &files)
{
    // Returns the first problem in list order, before a byte is written.
    for (std::optional<BundleError> &problem : CheckWebBundle(files))
        if (problem)
            return std::move(*problem);
    protocol::Bytes bundle;
    std::size_t offset = tableLength(files);
    for (const WebFileRef &file : files) {
        bundle.push_back(RecordMark);
        bundle.insert(bundle.end(), file.name.begin(), file.name.end());
        bundle.push_back(NameEnd);
        // The casts lose nothing: the check above has refused any offset or size over 65535.
        protocol::appendU16(bundle, static_cast<std::uint16_t>(offset));
        protocol::appendU16(bundle, static_cast<std::uint16_t>(file.content.size()));
        offset += file.content.size();
    }
    bundle.push_back(TableEnd);
    bundle.push_back(TableEnd);
    // Same order as the table and no padding, or the offsets written above would point at the
    // wrong bytes.
    for (const WebFileRef &file : files)
        bundle.insert(bundle.end(), file.content.begin(), file.content.end());
    return bundle;
}

std::string IncludeText(protocol::ByteView bundle)
{
    static constexpr std::string_view LineStart = " dw 0x";
    static constexpr std::uint8_t OddFiller = 0xFF; // the high byte paired with an odd last byte
    std::string text;
    // Each line takes 12 characters: 6 for the start, 4 hex digits and 2 for the line end.
    // Rounding up counts the line of an odd last byte.
    text.reserve((bundle.size() + 1) / 2 * (LineStart.size() + 6));
    for (std::size_t i = 0; i < bundle.size(); i += 2) {
        text += LineStart;
        // The second byte of a pair is printed first: 2F 61 20 gives " dw 0x612F" and then " dw
        // 0xFF20".
        appendHexByte(text, i + 1 < bundle.size() ? bundle[i + 1] : OddFiller);
        appendHexByte(text, bundle[i]);
        text += "\r\n";
    }
    return text;
}

protocol::Result<std::vector<BundleFile>, BundleError> ParseWebBundle(protocol::ByteView bundle)
{
    std::vector<BundleFile> files;
    std::size_t at = 0;
    while (true) {
        // A record is accepted only when all of it is there, so at never passes bundle.size() and
        // the subtraction cannot wrap.
        if (bundle.size() - at < TableEndSize)
            return malformed(at, "the table ends without \"$$\"");
        if (bundle[at] == TableEnd && bundle[at + 1] == TableEnd)
            return files;
        if (bundle[at] != RecordMark)
            return malformed(at, "a record does not begin with \"/\"");
        std::size_t nameEnd = at + 1;
        // A space is no name byte, so a well-formed name stops the scan at its ending space.
        while (nameEnd < bundle.size() && isNameByte(bundle[nameEnd]))
            ++nameEnd;
        // The size test comes first and guards the read of bundle[nameEnd].
        if (nameEnd == bundle.size() || bundle[nameEnd] != NameEnd)
            return malformed(at, "a name is not ended by a space or holds a byte that is not printable ASCII");
        if (nameEnd == at + 1)
            return malformed(at, "a name is empty");
        if (bundle.size() - nameEnd - 1 < PlaceSize)
            return malformed(at, "a record is cut short");
        const std::size_t offset = protocol::readU16(bundle, nameEnd + 1);
        const std::size_t size = protocol::readU16(bundle, nameEnd + 3);
        // Starts at the record's mark, so the path keeps its "/".
        std::string path(bundle.begin() + static_cast<std::ptrdiff_t>(at),
                         bundle.begin() + static_cast<std::ptrdiff_t>(nameEnd));
        // The first test keeps the subtraction in the second from wrapping. An empty file may sit
        // right at the end: offset 13 with size 0 passes in a bundle of 13 bytes.
        if (offset > bundle.size() || size > bundle.size() - offset)
            return malformed(at, "the file " + quoted(path) + " lies outside the bundle");
        files.push_back(BundleFile{std::move(path), bundle.subspan(offset, size)});
        at = nameEnd + 1 + PlaceSize;
    }
}

BundleName classifyBundleName(std::string_view path)
{
    const auto slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // Looking only after the last slash keeps a directory's dot out: "old.web/page" has no
    // extension, while ".web" alone counts as a bundle.
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos)
        return BundleName::Other;
    const std::string_view extension = name.substr(dot);
    if (extension == BundleExtension)
        return BundleName::Bundle;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // Only the path's side is lowered, as BundleExtension is lower-case already. Both ends are
    // given, so an extension of another length, such as ".webx", is simply unequal.
    return std::equal(extension.begin(), extension.end(), BundleExtension.begin(), BundleExtension.end(),
                      [&lower](char a, char b) { return lower(a) == b; })
        ? BundleName::OtherCase
        : BundleName::Other;
}

} // namespace tarn::webload
