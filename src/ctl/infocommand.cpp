/*
 * Implements the info subcommand, which reads modules over a link and reports settings, I/O and
 * supply as text lines or one JSON document each. runInfo hands the address list and infoOf to
 * runOnModules, and infoOf takes one address from opening the link to writing the result. Settings
 * and supply are built as JSON first and their text lines are made from those same values, so the
 * two forms agree. The help text lists its warning flags from the protocol's own table, so a flag
 * added there appears in the help too.
 */
#include "commandtable.h"
#include "fleetrunner.h"
#include "infotext.h"
#include "invocation.h"
#include "iovalues.h"
#include "modulelink.h"
#include "settingchange.h"

#include "protocol/variables.h"

#include <QJsonArray>

#include <bit>

namespace tarn::ctl {

namespace {

QString settingsShape()
{
    return QStringLiteral(
        "{\"type\": \"1.3\", \"version\": \"1.9\", \"mac\": \"00-0A-1B-00-00-01\", \"baud\": 9600, \"baudIndex\": 1,\n"
        "   \"flow\": false, \"timeout\": 60, \"ip\": \"192.168.16.100\", \"mask\": \"255.255.255.0\", \"name\": "
        "\"Tarn "
        "sim 1\"}\n"
        "(a value the module did not report is null; baudIndex is the rate index the module holds,\n"
        "and baud is null when that index is outside the rate table)");
}

// "\"temperature\" (bit 0), ...": the supply warning flags as info's JSON names them.
QString warningFlagsShape()
{
    QStringList flags;
    // The bit number is the count of zeros below the mask's set bit, so a mask of 0x10 is listed
    // as bit 4.
    for (const protocol::SupplyWarning &warning : protocol::SupplyWarnings)
        flags.append(QStringLiteral("\"%1\" (bit %2)")
                         .arg(QLatin1String(warning.key.data(), static_cast<qsizetype>(warning.key.size())))
                         .arg(std::countr_zero(warning.mask)));
    return flags.join(QStringLiteral(", "));
}

int infoOf(Invocation &invocation, const QString &address)
{
    ModuleLink link(invocation, address);
    // The read is tried only once the link is open, and link.failure() gives the reason for either
    // step. No result has been written yet, so a failure here leaves no partial output.
    if (!link.open(config::Port::Main) || !link.readEverything())
        return invocation.fail(link.failure());
    const config::MainPort &port = link.mainPort();
    const QJsonObject settings = settingsJson(port);
    const QJsonValue supply = supplyJson(port);
    if (invocation.json()) {
        invocation.resultJson({{QStringLiteral("address"), address},
                               {QStringLiteral("settings"), settings},
                               {QStringLiteral("io"), ioJson(port)},
                               {QStringLiteral("supply"), supply}});
        return ExitOk;
    }
    for (const QString &line : settingsLines(settings))
        invocation.result(line);
    // For a board the supply is null, so the text leaves this line out, while the JSON form keeps
    // the key with a null value.
    if (supply.isObject())
        invocation.result(supplyLine(supply.toObject()));
    for (const QString &line : ioLines(port))
        invocation.result(line);
    return ExitOk;
}

int runInfo(Invocation &invocation, const Arguments &arguments)
{
    return runOnModules(invocation, arguments.addresses, infoOf);
}

Command describeInfo()
{
    return {
        QStringLiteral("info"),
        QStringLiteral("ADDR... [{parallel}]"),
        QStringLiteral("Show a module's type, version, settings, I/O, A/D values and supply."),
        severalModulesHelp()
            + QStringLiteral(
                "\nJSON: {\"address\", \"settings\": SETTINGS, \"io\": IO, \"supply\": {\"volts\", \"warnings\": 16,\n"
                "       \"warningFlags\": {")
            + warningFlagsShape()
            + QStringLiteral(
                "}}}\n(supply: null on a board; warnings: the bits as the module reports them, one flag each;\n"
                "both null when not reported)\nSETTINGS: ")
            + settingsShape() + QStringLiteral("\nIO:\n") + ioJsonShape(),
        5000,
        moduleList("info"),
        {parallelOption()},
        runInfo};
}

} // namespace

// Constructing this object passes on describeInfo; nothing else in this file refers to that
// function.
const CommandRegistration registered{describeInfo};

} // namespace tarn::ctl
