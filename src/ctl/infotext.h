#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>

namespace tarn::config {
class MainPort;
}

namespace tarn::ctl {

// The settings (settingsJson) as the lines `info` prints: "KEY:     VALUE", a value the module did
// not report as "(not reported)", a rate index outside the table as such.
QStringList settingsLines(const QJsonObject &settings);

// The box's supply voltage and warnings ({"volts", "warnings": the bits as reported,
// "warningFlags": {"temperature", "output_current", "low_voltage", "high_voltage"}}, each null
// when not reported); null for a board, which reports neither.
QJsonValue supplyJson(const config::MainPort &port);
// That supply as `info` prints it: "supply:   24.00 V, warnings 0x00000010 (Low voltage)".
QString supplyLine(const QJsonObject &supply);

} // namespace tarn::ctl
