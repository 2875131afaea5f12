#pragma once

#include "variables.h"

#include <cstdint>
#include <optional>
#include <string>

// A module's reply that could not be read to its end, as a value: the windows box it, the
// command line writes it as a line. What the reply carried before the fault stays decoded.
namespace tarn::protocol {

struct ReplyError {
    enum class Code {
        UnknownVariable,    // `variableId` is not in the catalogue; the rest was not read
        IncompleteVariable, // `variableId`'s value runs past the end of the data
    };
    Code code = Code::UnknownVariable;
    std::uint8_t variableId = 0;

    friend bool operator==(const ReplyError &, const ReplyError &) = default;
};

// Where a reader stopped, as an error; none when it read its data to the end.
std::optional<ReplyError> replyErrorOf(ItemReader::Stop stop, std::uint8_t stopId);
inline std::optional<ReplyError> replyErrorOf(const ItemReader &reader)
{
    return replyErrorOf(reader.stop(), reader.stopId());
}

// How much the words tell: the fixed text the module's tools have always boxed ("Unknown
// variable"), or a text that also names the variable, for a reader who cannot ask again.
enum class Wording { Box, Detailed };

struct ErrorWords {
    std::string caption; // "IP Packet error"
    std::string text;
};

// The one wording of a reply error.
ErrorWords words(const ReplyError &error, Wording wording = Wording::Box);
// Caption and text on one line: "IP Packet error: Unknown variable".
std::string toString(const ReplyError &error, Wording wording = Wording::Box);

} // namespace tarn::protocol
