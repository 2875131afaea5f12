/*
 * Turns uploaded bytes into stored files or a boot image's two numbers, and returns nothing as
 * soon as a check fails. A web bundle takes two steps: readTable() reads the whole table and
 * reports where it ends, then readWebBundle() walks the records with a running position and copies
 * out each file's bytes. Lengths are compared with what is left of the upload before they are used
 * to index it.
 */
#include "uploadreader.h"

#include <algorithm>
#include <array>

namespace tarn::sim {

namespace {

constexpr std::uint8_t RecordMark = '/';
constexpr std::uint8_t NameEnd = ' ';
constexpr std::array<std::uint8_t, 2> TableEnd{'$', '$'};
constexpr std::size_t PlaceSize = 4; // offset and size after the name's space

constexpr std::size_t SignatureOffset = 16;
constexpr std::array<std::uint8_t, 6> Signature{'K', 'o', 'r', 'v', 'a', 'n'};
constexpr std::size_t DeviceTypeOffset = 22;
constexpr std::size_t FirmwareVersionOffset = 26;
constexpr std::size_t HeaderEnd = 34;

// A name is served as a path that a request line asks for as it stands: printable ASCII.
constexpr bool isPathByte(std::uint8_t byte)
{
    return byte > ' ' && byte < 0x7F;
}

struct Record {
    std::string path;
    std::size_t offset = 0;
    std::size_t size = 0;
};

// The records up to "$$", and where the table ends.
std::optional<std::pair<std::vector<Record>, std::size_t>> readTable(protocol::ByteView upload)
{
    std::vector<Record> records;
    std::size_t at = 0;
    // The position never passes the upload's end, because a record is accepted only with its four
    // place bytes present, so this subtraction cannot wrap.
    while (upload.size() - at >= TableEnd.size()) {
        if (std::equal(TableEnd.begin(), TableEnd.end(), upload.begin() + static_cast<std::ptrdiff_t>(at)))
            return std::pair{std::move(records), at + TableEnd.size()};
        if (upload[at] != RecordMark)
            return std::nullopt;
        const auto nameStart = upload.begin() + static_cast<std::ptrdiff_t>(at) + 1;
        const auto nameEnd = std::find_if_not(nameStart, upload.end(), isPathByte);
        if (nameEnd == upload.end() || *nameEnd != NameEnd)
            return std::nullopt;
        const auto end = static_cast<std::size_t>(nameEnd - upload.begin());
        // An empty name puts the space right after the mark. For "/a " at 0, end is 2, the offset
        // and size fill bytes 3 to 6, and the next record starts at 7.
        if (end == at + 1 || upload.size() - end - 1 < PlaceSize)
            return std::nullopt;
        records.push_back(Record{std::string(upload.begin() + static_cast<std::ptrdiff_t>(at), nameEnd),
                                 protocol::readU16(upload, end + 1), protocol::readU16(upload, end + 3)});
        at = end + 1 + PlaceSize;
    }
    return std::nullopt;
}

} // namespace

std::optional<std::vector<StoredFile>> readWebBundle(protocol::ByteView upload)
{
    auto table = readTable(upload);
    if (!table)
        return std::nullopt;
    auto &[records, contentStart] = *table;
    std::vector<StoredFile> files;
    std::size_t next = contentStart;
    for (Record &record : records) {
        // Offsets count from the upload's first byte. One record "/a " makes a table of 3 + 4 + 2
        // = 9 bytes, so its offset must be 9; with size 5 a second file would have to start 5
        // bytes after the first.
        if (record.offset != next || record.size > upload.size() - next)
            return std::nullopt;
        const auto begin = upload.begin() + static_cast<std::ptrdiff_t>(next);
        files.push_back(StoredFile{std::move(record.path),
                                   protocol::Bytes(begin, begin + static_cast<std::ptrdiff_t>(record.size))});
        next += record.size;
    }
    return files;
}

std::optional<BootImage> readBootImage(protocol::ByteView file)
{
    // The length test comes first, since the comparison reads bytes 16 to 21 without a check of
    // its own.
    if (file.size() < HeaderEnd
        || !std::equal(Signature.begin(), Signature.end(), file.begin() + static_cast<std::ptrdiff_t>(SignatureOffset)))
        return std::nullopt;
    return BootImage{protocol::readU32(file, DeviceTypeOffset), protocol::readU32(file, FirmwareVersionOffset)};
}

} // namespace tarn::sim
