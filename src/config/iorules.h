#pragma once

#include "protocol/device.h"
#include "protocol/requests.h"

#include <array>
#include <cstddef>
#include <cstdint>

// How a board's I/O lines and a box's threshold are held and changed, for the window and tarnctl
// alike.
namespace tarn::config {

// One mask per group of a board's lines; bit j of a group's mask is line first + j of the group.
using LineMasks = std::array<std::uint8_t, protocol::LineGroups.size()>;

// The group that holds `line` (from 0, below BoardLineCount).
constexpr std::size_t groupOfLine(std::size_t line)
{
    std::size_t group = 0;
    while (line >= protocol::LineGroups[group].first + protocol::LineGroups[group].count)
        ++group;
    return group;
}

constexpr bool lineSet(const LineMasks &masks, std::size_t line)
{
    const std::size_t group = groupOfLine(line);
    return ((unsigned{masks[group]} >> (line - protocol::LineGroups[group].first)) & 1U) != 0;
}

constexpr void setLine(LineMasks &masks, std::size_t line, bool on)
{
    const std::size_t group = groupOfLine(line);
    const unsigned bit = 1U << (line - protocol::LineGroups[group].first);
    masks[group] = static_cast<std::uint8_t>(on ? masks[group] | bit : masks[group] & ~bit);
}

// Every line in one mask, bit n for line n (from 0), and back.
constexpr std::uint32_t allLines(const LineMasks &masks)
{
    std::uint32_t lines = 0;
    for (std::size_t group = 0; group < masks.size(); ++group)
        lines |= std::uint32_t{masks[group]} << protocol::LineGroups[group].first;
    return lines;
}

constexpr LineMasks groupMasksOf(std::uint32_t lines)
{
    LineMasks masks{};
    for (std::size_t group = 0; group < masks.size(); ++group) {
        const protocol::LineGroup &g = protocol::LineGroups[group];
        masks[group] = static_cast<std::uint8_t>((lines >> g.first) & ((1U << g.count) - 1U));
    }
    return masks;
}

// The I/O write of every line, from the directions and states of each group.
constexpr protocol::IoLines ioLinesOf(const LineMasks &directions, const LineMasks &states)
{
    protocol::IoLines lines;
    lines.direction1to8 = directions[0];
    lines.state1to8 = states[0];
    lines.direction9to16 = directions[1];
    lines.state9to16 = states[1];
    lines.direction17to19 = directions[2];
    lines.state17to19 = states[2];
    return lines;
}

// An input's state is the module's to report: the operator sets the state of outputs only.
constexpr bool stateSettable(bool input)
{
    return !input;
}

// A line whose direction changes starts with its state cleared, whichever way it changed.
inline constexpr bool StateAfterDirectionChange = false;

// The states of every line once the directions went from `before` to `after` (masks of every
// line): the lines whose direction changed take StateAfterDirectionChange.
constexpr std::uint32_t statesAfterDirectionChange(std::uint32_t states, std::uint32_t before, std::uint32_t after)
{
    const std::uint32_t changed = before ^ after;
    return StateAfterDirectionChange ? states | changed : states & ~changed;
}

// The volts of a position of the box's threshold (tenths of a volt).
constexpr double thresholdVolts(int position)
{
    return static_cast<double>(position) / protocol::ThresholdStepsPerVolt;
}

} // namespace tarn::config
