#include "gate/core/deviceidentification.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tarn::gate {

namespace {

// Function, MEI type, code, conformity, more follows, next object, object count.
inline constexpr std::size_t HeaderSize = 7;
inline constexpr std::uint8_t MoreFollows = 0xFF;
// An object's value travels with a one-byte length.
inline constexpr std::size_t MaxObjectSize = 255;

// The last object id each stream reaches: basic 0-2, regular up to 0x7F, extended the rest.
std::uint8_t lastObjectOf(modbus::IdentificationCode code)
{
    switch (code) {
    case modbus::IdentificationCode::Basic:
        return 0x02;
    case modbus::IdentificationCode::Regular:
        return 0x7F;
    default:
        return 0xFF;
    }
}

} // namespace

protocol::Result<protocol::Bytes, modbus::Exception> identificationPdu(const modbus::IdentificationRequest &request,
                                                                       const DeviceIdentity &identity)
{
    const std::array<std::pair<IdentityObject, const std::string *>, 4> objects{{
        {IdentityObject::VendorName, &identity.vendorName},
        {IdentityObject::ProductCode, &identity.productCode},
        {IdentityObject::MajorMinorRevision, &identity.majorMinorRevision},
        {IdentityObject::UserApplicationName, &identity.userApplicationName},
    }};
    const auto has = [&objects](std::uint8_t id) {
        return std::any_of(objects.begin(), objects.end(),
                           [id](const auto &object) { return static_cast<std::uint8_t>(object.first) == id; });
    };
    const bool individual = request.code == modbus::IdentificationCode::Individual;
    if (individual && !has(request.objectId))
        return modbus::Exception::IllegalDataAddress;
    const std::uint8_t last = individual ? request.objectId : lastObjectOf(request.code);
    // A stream asked to start at an object there is none of starts from the first.
    const std::uint8_t first = has(request.objectId) && request.objectId <= last ? request.objectId : 0;

    protocol::Bytes pdu{static_cast<std::uint8_t>(modbus::Function::EncapsulatedInterface),
                        modbus::MeiReadDeviceIdentification,
                        static_cast<std::uint8_t>(request.code),
                        IdentificationConformity,
                        0,
                        0,
                        0};
    for (const auto &[object, value] : objects) {
        const auto id = static_cast<std::uint8_t>(object);
        if (id < first || id > last)
            continue;
        const std::size_t size = std::min(value->size(), MaxObjectSize);
        // What does not fit goes in the next response, which the client asks from this object.
        if (pdu.size() + 2 + size > modbus::MaxPduSize) {
            pdu[4] = MoreFollows;
            pdu[5] = id;
            break;
        }
        pdu.push_back(id);
        pdu.push_back(static_cast<std::uint8_t>(size));
        pdu.insert(pdu.end(), value->begin(), value->begin() + static_cast<std::ptrdiff_t>(size));
        ++pdu[HeaderSize - 1];
    }
    return pdu;
}

} // namespace tarn::gate
