/*
 * Puts the MBAP header before a PDU and cuts whole frames out of a byte stream that may arrive in
 * any pieces. Bytes go in through append(), and next() takes out one frame per call until it asks
 * for more. A bad header is remembered in m_fault and ends the reading for good.
 */
#include "gate/core/modbusframe.h"

#include <algorithm>

namespace tarn::gate::modbus {

std::string_view toString(Exception exception)
{
    switch (exception) {
    case Exception::IllegalFunction:
        return "Illegal function";
    case Exception::IllegalDataAddress:
        return "Illegal data address";
    case Exception::IllegalDataValue:
        return "Illegal data value";
    case Exception::ServerDeviceFailure:
        return "Server device failure";
    case Exception::GatewayPathUnavailable:
        return "Gateway path unavailable";
    case Exception::GatewayTargetFailedToRespond:
        return "Gateway target device failed to respond";
    }
    return "Unknown exception";
}

protocol::Bytes encodeAdu(std::uint16_t transaction, std::uint8_t unit, protocol::ByteView pdu)
{
    protocol::Bytes adu;
    adu.reserve(MbapSize + pdu.size());
    protocol::appendU16(adu, transaction);
    protocol::appendU16(adu, ProtocolModbus);
    // The unit byte counts too: a five-byte PDU gives a length of 6 and a frame of 12 bytes.
    protocol::appendU16(adu, static_cast<std::uint16_t>(1 + pdu.size()));
    adu.push_back(unit);
    adu.insert(adu.end(), pdu.begin(), pdu.end());
    return adu;
}

void AduReader::append(protocol::ByteView bytes)
{
    m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
}

AduReader::Outcome AduReader::next(Adu &adu)
{
    if (m_fault)
        return *m_fault;
    if (m_buffer.size() < MbapSize)
        return Outcome::NeedMore;
    const protocol::ByteView header(m_buffer.data(), MbapSize);
    const std::uint16_t length = protocol::readU16(header, 4);
    if (protocol::readU16(header, 2) != ProtocolModbus)
        m_fault = Outcome::BadProtocol;
    else if (length < MinLengthField || length > MaxLengthField)
        m_fault = Outcome::BadLength;
    if (m_fault) {
        // The bytes left have no known frame boundary, so they are dropped.
        m_buffer.clear();
        return *m_fault;
    }
    // The unit byte is the header's last and the first the length counts.
    const std::size_t frameSize = MbapSize - 1 + length;
    // Nothing is taken out yet; the same header is read again on the next call.
    if (m_buffer.size() < frameSize)
        return Outcome::NeedMore;
    // `header` is a view into m_buffer, so its fields are read before the erase below.
    adu.transaction = protocol::readU16(header, 0);
    adu.unit = header[6];
    adu.pdu.assign(m_buffer.begin() + MbapSize, m_buffer.begin() + static_cast<std::ptrdiff_t>(frameSize));
    // Only this frame goes. Bytes of a following request stay in front, so the caller can call
    // next() again without appending.
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(frameSize));
    return Outcome::Frame;
}

} // namespace tarn::gate::modbus
