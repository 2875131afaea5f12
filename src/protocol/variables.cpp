/*
 * Decodes a module's data into typed values with the help of the variable table. ItemReader walks
 * the data one item at a time: the ID is looked up for the chosen view and catalogue, the size
 * found there marks off the value, and decodeValue turns those bytes into a Value. Since items
 * carry no length of their own, reading cannot continue past an ID the catalogue does not know.
 * The caller repeats next() until it returns nothing and then asks the reader why it stopped.
 */
#include "variables.h"

#include <algorithm>

namespace tarn::protocol {

DeviceKind deviceKind(std::uint32_t deviceType)
{
    switch (deviceType) {
    case DeviceTypeBoard10:
    case DeviceTypeBoard11:
        return DeviceKind::ReducedBoard;
    case DeviceTypeBoard12:
    case DeviceTypeBoard13:
        return DeviceKind::FullBoard;
    case DeviceTypeBox:
        return DeviceKind::Box;
    default:
        return DeviceKind::Unknown;
    }
}

bool knows(Catalogue catalogue, const VariableRow &row)
{
    switch (catalogue) {
    case Catalogue::MainPortReply:
        // Action variables count as unknown in such a reply, so a reader stops when it meets one.
        return row.access != Access::Action;
    case Catalogue::Discovery:
        return row.inScanReply;
    case Catalogue::VersionReply:
        return row.inVersionReply;
    case Catalogue::Module:
        return true;
    }
    return false;
}

// The same ID can have another size and encoding in another view, so the view has to match the
// device. An ID missing from the table and one outside the catalogue give the same empty result.
std::optional<VariableInfo> lookupVariable(std::uint8_t id, DeviceView view, Catalogue catalogue)
{
    const VariableRow *row = findVariable(id);
    if (!row || !knows(catalogue, *row))
        return std::nullopt;
    const VariableForm &form = row->form(view);
    return VariableInfo{id, form.size, form.encoding};
}

std::string variableName(std::uint8_t id, DeviceView view)
{
    const VariableRow *row = findVariable(id);
    if (!row)
        return {};
    std::string name(row->form(view).name);
    // One row can cover a run of IDs, numbered from 1: in a row starting at ID 40, ID 42 gets the
    // suffix 3.
    if (row->count > 1)
        name += std::to_string(id - row->id + 1);
    return name;
}

// Does not check the length: raw must hold at least as many bytes as the encoding reads, so the
// sizes in the table have to agree with their encodings.
Value decodeValue(Encoding encoding, ByteView raw)
{
    switch (encoding) {
    case Encoding::Action:
        return std::monostate{};
    case Encoding::U8:
        return raw[0];
    case Encoding::U16:
        return readU16(raw, 0);
    case Encoding::U32:
        return readU32(raw, 0);
    case Encoding::Version:
        return Version{readU32(raw, 0)};
    case Encoding::Fixed16_16:
        return Fixed16{static_cast<std::int32_t>(readU32(raw, 0))};
    case Encoding::AdRaw:
        return AdRaw{readU16(raw, 0)};
    case Encoding::Address: {
        Ipv4Bytes bytes{};
        std::copy_n(raw.begin(), bytes.size(), bytes.begin());
        return bytes;
    }
    case Encoding::Mac: {
        MacBytes bytes{};
        std::copy_n(raw.begin(), bytes.size(), bytes.begin());
        return bytes;
    }
    case Encoding::Text:
        // Keeps the whole field, with any NULs and padding; cutting it is left to the text
        // functions.
        return std::string(raw.begin(), raw.end());
    }
    return std::monostate{};
}

ItemReader::ItemReader(ByteView data, Catalogue catalogue)
    : m_data(data)
    , m_catalogue(catalogue)
{
}

std::optional<Item> ItemReader::next(DeviceView view)
{
    // Once stopped, the reader stays stopped, and further calls leave the reason and the ID as
    // they were.
    if (m_stop != Stop::Reading)
        return std::nullopt;
    if (m_position >= m_data.size()) {
        m_stop = Stop::End;
        return std::nullopt;
    }
    const std::uint8_t id = m_data[m_position];
    const auto info = lookupVariable(id, view, m_catalogue);
    if (!info) {
        m_stop = Stop::UnknownVariable;
        m_stopId = id;
        return std::nullopt;
    }
    const std::size_t valueStart = m_position + 1;
    // Compared with what is left, so nothing can overflow: with 5 bytes and an ID at index 2, the
    // value starts at 3 and a 4-byte value does not fit in the remaining 2.
    if (info->size > m_data.size() - valueStart) {
        m_stop = Stop::Truncated;
        m_stopId = id;
        return std::nullopt;
    }
    // A view into the data being read, so the item's raw bytes last no longer than that data.
    const ByteView raw = m_data.subspan(valueStart, info->size);
    m_position = valueStart + info->size;
    return Item{id, info->encoding, raw, decodeValue(info->encoding, raw)};
}

std::string WarningsText(std::uint32_t warnings)
{
    std::string text;
    for (const SupplyWarning &warning : SupplyWarnings) {
        // Bits without a table entry are passed over, so a value made up of such bits alone reads
        // "None". Two matches are simply joined, as in " A . B .".
        if (warnings & warning.mask)
            text.append(" ").append(warning.text).append(" .");
    }
    return text.empty() ? "None" : text;
}

} // namespace tarn::protocol
