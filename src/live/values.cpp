#include "values.h"

namespace tarn::live {

std::string_view kindName(ValueKind kind)
{
    switch (kind) {
    case ValueKind::Line:
        return "line";
    case ValueKind::Direction:
        return "direction";
    case ValueKind::Adc:
        return "adc";
    case ValueKind::Input:
        return "input";
    case ValueKind::Analog:
        return "analog";
    case ValueKind::Output:
        return "output";
    case ValueKind::Threshold:
        return "threshold";
    case ValueKind::Supply:
        return "supply";
    case ValueKind::Warning:
        return "warning";
    case ValueKind::Availability:
        break;
    }
    return "availability";
}

} // namespace tarn::live
