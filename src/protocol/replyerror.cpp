/*
 * Turns the place where an item reader stopped into an error value, and that value into words.
 * words() alone chooses the text and toString() only joins its two parts, so a box and a command
 * line cannot drift apart.
 */
#include "replyerror.h"

#include "texts.h"

namespace tarn::protocol {

std::optional<ReplyError> replyErrorOf(ItemReader::Stop stop, std::uint8_t stopId)
{
    switch (stop) {
    case ItemReader::Stop::UnknownVariable:
        return ReplyError{ReplyError::Code::UnknownVariable, stopId};
    case ItemReader::Stop::Truncated:
        return ReplyError{ReplyError::Code::IncompleteVariable, stopId};
    // Neither state is a fault, and stopId is ignored for them. With no default label, a compiler
    // that warns about unhandled enumerators can point out a Stop added later.
    case ItemReader::Stop::Reading:
    case ItemReader::Stop::End:
        break;
    }
    return std::nullopt;
}

ErrorWords words(const ReplyError &error, Wording wording)
{
    ErrorWords said{"IP Packet error", {}};
    // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) about a literal + std::string in
    // optimised builds.
    std::string id("0x");
    id.append(HexByteText(error.variableId));
    switch (error.code) {
    case ReplyError::Code::UnknownVariable:
        said.text = "Unknown variable";
        if (wording == Wording::Detailed)
            said.text.append(" (").append(id).append(")");
        break;
    case ReplyError::Code::IncompleteVariable:
        // The boxed text leaves the id out; the detailed one says which value ran past the data.
        if (wording == Wording::Box)
            said.text = "Incomplete variable";
        else
            said.text.append("the reply was cut short: variable ").append(id).append(" runs past its data");
        break;
    }
    return said;
}

std::string toString(const ReplyError &error, Wording wording)
{
    const ErrorWords said = words(error, wording);
    std::string line = said.caption;
    return line.append(": ").append(said.text);
}

} // namespace tarn::protocol
