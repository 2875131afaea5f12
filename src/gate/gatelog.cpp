/*
 * Defines the gateway's log categories, each leaving debug output off by default.
 */
#include "gate/gatelog.h"

Q_LOGGING_CATEGORY(lcGate, "tarn.gate", QtInfoMsg)
Q_LOGGING_CATEGORY(lcGateModule, "tarn.gate.module", QtInfoMsg)
Q_LOGGING_CATEGORY(lcGateModbus, "tarn.gate.modbus", QtInfoMsg)
Q_LOGGING_CATEGORY(lcGateMetrics, "tarn.gate.metrics", QtInfoMsg)
