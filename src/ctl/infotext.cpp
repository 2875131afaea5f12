/*
 * Turns a module's settings and supply into the text that info prints, and builds the supply's
 * JSON. supplyJson reads the port, and supplyLine formats the object it made, so the text never
 * consults the port again. Values that were not reported travel as JSON null and become "(not
 * reported)" only when a line is written.
 */
#include "infotext.h"

#include "config/mainport.h"
#include "config/valueprecision.h"

namespace tarn::ctl {

QStringList settingsLines(const QJsonObject &settings)
{
    QStringList lines;
    for (const QString &key : {QStringLiteral("type"), QStringLiteral("version"), QStringLiteral("mac"),
                               QStringLiteral("ip"), QStringLiteral("mask"), QStringLiteral("timeout"),
                               QStringLiteral("name"), QStringLiteral("baud"), QStringLiteral("flow")}) {
        const QJsonValue value = settings.value(key);
        // For null, missing or boolean values this gives a placeholder "0", which the branches
        // below replace. Only strings and numbers keep the text made here.
        QString text = value.isString() ? value.toString() : QString::number(value.toInteger());
        if (value.isBool())
            text = value.toBool() ? QStringLiteral("on") : QStringLiteral("off");
        const QJsonValue index = settings.value(QStringLiteral("baudIndex"));
        // This case must come before the general null case, which would otherwise hide the index.
        // With baud null and baudIndex 99 the line reads "index 99 (not in the rate table)"; with
        // both null it reads "(not reported)".
        if (key == QLatin1String("baud") && value.isNull() && !index.isNull())
            text = QStringLiteral("index %1 (not in the rate table)").arg(index.toInteger());
        else if (value.isNull() || value.isUndefined())
            text = QStringLiteral("(not reported)");
        // The key and its colon are padded on the right to nine characters, so "ip:" and
        // "version:" both have their values starting in the eleventh column, as the supply line
        // does.
        lines.append(QStringLiteral("%1 %2").arg(key + QLatin1Char(':'), -9).arg(text));
    }
    return lines;
}

namespace {

QString latin1(std::string_view text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

QJsonValue warningFlags(const std::optional<std::uint32_t> &warnings)
{
    // Null keeps "not reported" apart from a report of zero, which gives an object with every flag
    // false.
    if (!warnings)
        return QJsonValue::Null;
    QJsonObject flags;
    for (const protocol::SupplyWarning &warning : protocol::SupplyWarnings)
        flags.insert(latin1(warning.key), (*warnings & warning.mask) != 0);
    return flags;
}

} // namespace

// The box's supply voltage and warnings; null for a board, which reports neither.
QJsonValue supplyJson(const config::MainPort &port)
{
    if (port.kind() != protocol::DeviceKind::Box)
        return QJsonValue::Null;
    const config::SupplyReport &supply = port.supply();
    // Voltage and warnings are optional independently, so one can be null while the other has a
    // value. The warning bits are widened to 64 bits, which keeps a set top bit from turning the
    // number negative.
    return QJsonObject{
        {QStringLiteral("volts"),
         supply.voltage ? QJsonValue(config::roundedTo(supply.voltage->volts(), config::FixedVoltsJsonDecimals))
                        : QJsonValue()},
        {QStringLiteral("warnings"),
         supply.warnings ? QJsonValue(static_cast<qint64>(*supply.warnings)) : QJsonValue()},
        {QStringLiteral("warningFlags"), warningFlags(supply.warnings)},
    };
}

QString supplyLine(const QJsonObject &supply)
{
    const QJsonValue volts = supply.value(QStringLiteral("volts"));
    const QJsonValue warnings = supply.value(QStringLiteral("warnings"));
    QString warningsText = QStringLiteral("(not reported)");
    if (!warnings.isNull()) {
        const auto bits = static_cast<std::uint32_t>(warnings.toInteger());
        QStringList shown;
        // Only bits that have a table entry get a name; any other set bit shows in the hexadecimal
        // value alone.
        for (const protocol::SupplyWarning &warning : protocol::SupplyWarnings) {
            if (bits & warning.mask)
                shown.append(latin1(warning.text));
        }
        // Bits of 16 become "10" in hexadecimal, padded to "0x00000010"; a value of zero gives
        // "0x00000000 (none)".
        warningsText = QStringLiteral("0x%1 (%2)")
                           .arg(QString::number(bits, 16).toUpper().rightJustified(8, u'0'),
                                shown.isEmpty() ? QStringLiteral("none") : shown.join(QStringLiteral(", ")));
    }
    return QStringLiteral("supply:   %1, warnings %2")
        .arg(volts.isNull() ? QStringLiteral("(not reported)")
                            : QStringLiteral("%1 V").arg(volts.toDouble(), 0, 'f', 2),
             warningsText);
}

} // namespace tarn::ctl
