#pragma once

#include "gate/core/modbusrequest.h"

#include "protocol/bytes.h"
#include "protocol/result.h"

#include <cstdint>
#include <string>

// Function 43/14, read device identification, for one module: the basic objects and, of the
// regular ones, the user application name.
namespace tarn::gate {

struct DeviceIdentity {
    std::string vendorName = "Tarn";
    std::string productCode;         // the device type: "1.3", "8.0"
    std::string majorMinorRevision;  // the firmware version
    std::string userApplicationName; // the module's name
};

enum class IdentityObject : std::uint8_t {
    VendorName = 0x00,
    ProductCode = 0x01,
    MajorMinorRevision = 0x02,
    UserApplicationName = 0x06,
};
// Regular identification, by stream and by single object.
inline constexpr std::uint8_t IdentificationConformity = 0x82;

// The response PDU, or IllegalDataAddress for a single object the module does not have.
protocol::Result<protocol::Bytes, modbus::Exception> identificationPdu(const modbus::IdentificationRequest &request,
                                                                       const DeviceIdentity &identity);

} // namespace tarn::gate
