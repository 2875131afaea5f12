#pragma once

#include <QLoggingCategory>

// The gateway's logging, one line per event worth it: tarn.gate (start, listeners, stop),
// tarn.gate.module (a module online or offline), tarn.gate.modbus (connections refused, writes
// not shown), tarn.gate.metrics (clients refused); the MQTT bridge keeps tarn.gate.mqtt (the
// broker lost and back, commands refused).
Q_DECLARE_LOGGING_CATEGORY(lcGate)
Q_DECLARE_LOGGING_CATEGORY(lcGateModule)
Q_DECLARE_LOGGING_CATEGORY(lcGateModbus)
Q_DECLARE_LOGGING_CATEGORY(lcGateMetrics)
