#include "gate/gatelog.h"

Q_LOGGING_CATEGORY(lcGateModbus, "tarn.gate.modbus", QtInfoMsg)
