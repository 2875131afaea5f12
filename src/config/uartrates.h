#pragma once

#include "protocol/device.h"

#include <QString>
#include <QStringList>

// The module's UART rates as the windows and tarnctl write them, taken from the one list in
// protocol::UartBaudRates.
namespace tarn::config {

// "4800", "9600", ... in the order of their index.
inline QStringList uartBaudRateTexts()
{
    QStringList texts;
    for (const std::uint32_t rate : protocol::UartBaudRates)
        texts << QString::number(rate);
    return texts;
}

// "4800, 9600, 19200, 38400, 57600 and 115200".
inline QString uartBaudRatesSentence()
{
    QStringList texts = uartBaudRateTexts();
    const QString last = texts.takeLast();
    return texts.join(QStringLiteral(", ")) + QStringLiteral(" and ") + last;
}

} // namespace tarn::config
