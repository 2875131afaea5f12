#pragma once

#include <QLoggingCategory>

// The gateway's logging: tarn.gate.modbus (connections refused, writes not shown).
Q_DECLARE_LOGGING_CATEGORY(lcGateModbus)
