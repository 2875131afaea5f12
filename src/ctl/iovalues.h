#pragma once

#include "protocol/device.h"
#include "protocol/result.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tarn::config {
class MainPort;
}

namespace tarn::ctl {

// The I/O of the module's view as JSON and as lines of text, by the names the windows show.
QJsonObject ioJson(const config::MainPort &port);
QStringList ioLines(const config::MainPort &port);

// What `io set` writes: the module's last reported values with the named ones changed.
struct IoChanges {
    // Board: lines (0-based) whose "Set I/O as input" or state is set, each 1 bit.
    std::uint32_t inputMask = 0, inputValues = 0, stateMask = 0, stateValues = 0;
    // Box.
    std::uint16_t outputMask = 0, outputValues = 0;
    std::optional<int> thresholdPosition;
};

// NAME=VALUE... for a device of `kind`; a message naming the assignment when one is wrong.
protocol::Result<IoChanges, QString> parseIoChanges(const QStringList &assignments, protocol::DeviceKind kind);

// A message when a state is set for a line that is (or becomes) an input: its state is the
// module's to report.
std::optional<QString> refusedStates(const config::MainPort &port, const IoChanges &changes);

// Sends the write of every line (or of the box's outputs and threshold): the values named
// changed, the others as the module last reported them, states of inputs included.
bool writeIoChanges(config::MainPort &port, const IoChanges &changes);
// Each named value the module does not show, as NAME=VALUE.
QStringList ioMismatches(const config::MainPort &port, const IoChanges &changes);

// The shape of ioJson() as the help of info and io shows it.
QString ioJsonShape();

} // namespace tarn::ctl
