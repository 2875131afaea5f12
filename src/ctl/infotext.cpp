/*
 * Turns a module's settings and supply readings into what the info command shows. Settings arrive
 * as a JSON object and leave as aligned text lines; the supply goes from the port to JSON, with
 * null standing for a value that was not reported.
 */
#include "infotext.h"

#include "config/mainport.h"
#include "config/valueprecision.h"

namespace tarn::ctl {

QStringList settingsLines(const QJsonObject &settings)
{
    QStringList lines;
    // This list fixes both the choice and the order of the lines; a key in the object that is not
    // named here is not printed.
    for (const QString &key : {QStringLiteral("type"), QStringLiteral("version"), QStringLiteral("mac"),
                               QStringLiteral("ip"), QStringLiteral("mask"), QStringLiteral("timeout"),
                               QStringLiteral("name"), QStringLiteral("baud"), QStringLiteral("flow")}) {
        const QJsonValue value = settings.value(key);
        // A null or a bool is no number, so toInteger gives 0 here; the checks below must replace
        // that text before it is used.
        QString text = value.isString() ? value.toString() : QString::number(value.toInteger());
        if (value.isBool())
            text = value.toBool() ? QStringLiteral("on") : QStringLiteral("off");
        const QJsonValue index = settings.value(QStringLiteral("baudIndex"));
        // Has to come before the general null case. A null baud with baudIndex 7 reads "index 7
        // (not in the rate table)" instead of "(not reported)".
        if (key == QLatin1String("baud") && value.isNull() && !index.isNull())
            text = QStringLiteral("index %1 (not in the rate table)").arg(index.toInteger());
        else if (value.isNull() || value.isUndefined())
            text = QStringLiteral("(not reported)");
        lines.append(QStringLiteral("%1 %2").arg(key + QLatin1Char(':'), -9).arg(text));
    }
    return lines;
}

// The box's supply voltage and warnings; null for a board, which reports neither.
QJsonValue supplyJson(const config::MainPort &port)
{
    if (port.kind() != protocol::DeviceKind::Box)
        return QJsonValue::Null;
    const config::SupplyReport &supply = port.supply();
    return QJsonObject{
        {QStringLiteral("volts"),
         supply.voltage ? QJsonValue(config::roundedTo(supply.voltage->volts(), config::FixedVoltsJsonDecimals))
                        : QJsonValue()},
        {QStringLiteral("warnings"),
         supply.warnings ? QJsonValue(static_cast<qint64>(*supply.warnings)) : QJsonValue()},
    };
}

} // namespace tarn::ctl
