/*
 * Answers questions about a device from its kind: which lines, converters and value form it has,
 * and how the threshold converts between slider steps and 16.16 fixed point. The line mask is
 * built from boardHasLine(), so both follow the same rule.
 */
#include "device.h"

#include <algorithm>
#include <cmath>

namespace tarn::protocol {

bool isKnownDeviceTypeText(std::string_view versionText)
{
    return std::any_of(KnownDeviceTypes.begin(), KnownDeviceTypes.end(),
                       [versionText](std::uint32_t type) { return VersionText(type) == versionText; });
}

DeviceView viewOf(DeviceKind kind)
{
    return kind == DeviceKind::Box ? DeviceView::Box : DeviceView::Board;
}

bool boardHasLine(DeviceKind kind, std::size_t line)
{
    if (line >= BoardLineCount)
        return false;
    if (kind != DeviceKind::ReducedBoard)
        return true;
    // Counted from 0, so 12 to 14 are the lines numbered 13 to 15.
    return line < 8 || (line >= 12 && line <= 14);
}

std::uint8_t boardLineMask(DeviceKind kind, std::size_t group)
{
    const LineGroup lines = LineGroups.at(group);
    unsigned mask = 0;
    for (std::size_t j = 0; j < lines.count; ++j)
        mask |= boardHasLine(kind, lines.first + j) ? 1U << j : 0U;
    return static_cast<std::uint8_t>(mask);
}

std::size_t adConverterCount(DeviceKind kind)
{
    return kind == DeviceKind::ReducedBoard ? 1 : AdConverterCount;
}

std::uint32_t thresholdFromPosition(int position)
{
    const auto steps = static_cast<std::uint32_t>(std::clamp(position, 0, ThresholdMaxPosition));
    return steps * static_cast<std::uint32_t>(Fixed16One) / static_cast<std::uint32_t>(ThresholdStepsPerVolt);
}

int positionFromThreshold(Fixed16 threshold)
{
    // raw x 10 / 65 536 is exact in a double, so the only rounding is nearbyint's (halves to even).
    const double tenths = std::nearbyint(static_cast<double>(threshold.raw) * ThresholdStepsPerVolt / Fixed16One);
    return static_cast<int>(std::clamp(tenths, 0.0, static_cast<double>(ThresholdMaxPosition)));
}

} // namespace tarn::protocol
