// The bundle parser on arbitrary bytes, and the builder on lists derived from them: the parser
// never reads outside the bundle, the builder refuses exactly the lists the module could not
// read back, and whatever it builds parses back to the same list.
#include "webload/webbundle.h"

#include <algorithm>
#include <cstdlib>
#include <string>

using namespace tarn;
using namespace tarn::webload;

namespace {

class InputReader {
public:
    explicit InputReader(protocol::ByteView data)
        : m_data(data)
    {
    }

    bool atEnd() const { return m_at == m_data.size(); }
    std::uint8_t next() { return atEnd() ? 0 : m_data[m_at++]; }
    protocol::ByteView take(std::size_t count)
    {
        const protocol::ByteView part = m_data.subspan(m_at, std::min(count, m_data.size() - m_at));
        m_at += part.size();
        return part;
    }

private:
    protocol::ByteView m_data;
    std::size_t m_at = 0;
};

struct FileList {
    std::vector<std::string> names;
    std::vector<protocol::Bytes> contents;
};

// Per file: a control byte (bits 0-3 name length, bit 6 empty content, bit 7 a size from 0xFF00
// up, past the 16-bit fields), the name, the size in one byte (two with bit 7), then content
// bytes from the input, padded to the size.
FileList deriveFiles(protocol::ByteView data)
{
    constexpr std::size_t MaxFiles = 8;
    InputReader reader(data);
    FileList list;
    while (!reader.atEnd() && list.names.size() < MaxFiles) {
        const std::uint8_t control = reader.next();
        const protocol::ByteView name = reader.take(control & 0x0Fu);
        std::size_t size = reader.next();
        if (control & 0x80u)
            size = 0xFF00 + (size << 8 | reader.next());
        if (control & 0x40u)
            size = 0;
        const protocol::ByteView given = reader.take(size);
        protocol::Bytes content(given.begin(), given.end());
        content.resize(size, control);
        list.names.emplace_back(name.begin(), name.end());
        list.contents.push_back(std::move(content));
    }
    return list;
}

bool readableName(const std::string &name)
{
    return !name.empty() && std::all_of(name.begin(), name.end(), [](char c) { return c > 0x20 && c < 0x7F; });
}

bool fitsFields(const FileList &list)
{
    std::size_t offset = 2;
    for (const std::string &name : list.names)
        offset += name.size() + 6;
    for (const protocol::Bytes &content : list.contents) {
        if (offset > 0xFFFF || content.size() > 0xFFFF)
            return false;
        offset += content.size();
    }
    return true;
}

void checkParse(protocol::ByteView data)
{
    const auto parsed = ParseWebBundle(data);
    if (parsed) {
        for (const BundleFile &file : *parsed) {
            if (file.path.size() < 2 || file.path[0] != '/')
                std::abort();
            if (file.content.data() < data.data()
                || file.content.data() + file.content.size() > data.data() + data.size())
                std::abort();
        }
    } else if (parsed.error().message.empty()) {
        std::abort();
    }
}

void checkBuild(const FileList &list)
{
    std::vector<WebFileRef> refs;
    for (std::size_t i = 0; i < list.names.size(); ++i)
        refs.push_back({list.names[i], list.contents[i]});
    const auto built = BuildWebBundle(refs);
    const bool acceptable = std::all_of(list.names.begin(), list.names.end(), readableName) && fitsFields(list);
    if (built.ok() != acceptable)
        std::abort();
    if (!acceptable)
        return;

    const protocol::Bytes &bundle = *built;
    if (IncludeText(bundle).size() != (bundle.size() + 1) / 2 * 12)
        std::abort();
    const auto parsed = ParseWebBundle(bundle);
    if (!parsed || parsed->size() != list.names.size())
        std::abort();
    for (std::size_t i = 0; i < parsed->size(); ++i) {
        const BundleFile &file = (*parsed)[i];
        if (file.path != "/" + list.names[i]
            || !std::equal(file.content.begin(), file.content.end(), list.contents[i].begin(), list.contents[i].end()))
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const protocol::ByteView input(data, size);
    checkParse(input);
    checkBuild(deriveFiles(input));
    return 0;
}
