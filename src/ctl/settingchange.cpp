#include "settingchange.h"

#include "modulelink.h"

#include "config/settingsrules.h"

#include <algorithm>

namespace tarn::ctl {

namespace {

QString addressText(const protocol::Ipv4Bytes &bytes)
{
    return QStringLiteral("%1.%2.%3.%4").arg(bytes[0]).arg(bytes[1]).arg(bytes[2]).arg(bytes[3]);
}

std::optional<protocol::Ipv4Bytes> strictAddress(const QString &text)
{
    const std::string latin1 = text.toStdString();
    const protocol::Converted<bool> dotted = protocol::IsDottedAddress(latin1);
    if (!dotted.ok() || !*dotted)
        return std::nullopt;
    const protocol::Converted<std::optional<protocol::Ipv4Bytes>> bytes = protocol::IPTextToBytes(latin1);
    return bytes.ok() ? *bytes : std::nullopt;
}

std::optional<bool> onOff(const QString &text)
{
    static const QStringList on{QStringLiteral("on"), QStringLiteral("1"), QStringLiteral("true"),
                                QStringLiteral("yes")};
    static const QStringList off{QStringLiteral("off"), QStringLiteral("0"), QStringLiteral("false"),
                                 QStringLiteral("no")};
    if (on.contains(text, Qt::CaseInsensitive))
        return true;
    if (off.contains(text, Qt::CaseInsensitive))
        return false;
    return std::nullopt;
}

// The name as the module holds it: 16 bytes, space-padded by the write request.
QString paddedName(const std::string &latin1)
{
    return QString::fromLatin1(latin1.data(), static_cast<qsizetype>(latin1.size()))
        .leftJustified(static_cast<qsizetype>(protocol::DeviceNameSize), QLatin1Char(' '), true);
}

QString trimmedRight(QString text)
{
    while (text.endsWith(QLatin1Char(' ')))
        text.chop(1);
    return text;
}

bool isLatin1(const QString &text)
{
    return std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; });
}

} // namespace

std::variant<SettingChange, QString> parseSetting(const QString &key, const QString &value)
{
    const auto refuse = [&](const QString &why) { return QStringLiteral("%1=%2: %3").arg(key, value, why); };
    SettingChange change{key, value, {}};
    if (key == QLatin1String("baud")) {
        bool ok = false;
        const uint rate = value.toUInt(&ok);
        const auto &rates = protocol::UartBaudRates;
        if (!ok || std::find(rates.begin(), rates.end(), rate) == rates.end())
            return refuse(QStringLiteral("the module's rates are 4800, 9600, 19200, 38400, 57600 and 115200"));
        change.value = std::uint32_t{rate};
    } else if (key == QLatin1String("flow")) {
        const auto flow = onOff(value);
        if (!flow)
            return refuse(QStringLiteral("flow control is on or off"));
        change.value = *flow;
    } else if (key == QLatin1String("timeout")) {
        bool ok = false;
        const int seconds = value.toInt(&ok);
        if (!ok || seconds < 0 || seconds > config::LongestTcpTimeout
            || config::checkTcpTimeout(seconds) == config::TcpTimeoutCheck::TooShort)
            return refuse(QStringLiteral("the TCP time-out is 0 (never) or 30 to 255 seconds"));
        change.value = static_cast<std::uint8_t>(seconds);
    } else if (key == QLatin1String("ip") || key == QLatin1String("mask")) {
        const auto bytes = strictAddress(value);
        if (!bytes)
            return refuse(QStringLiteral("not a dotted IPv4 address (four numbers 0 to 255)"));
        change.value = *bytes;
    } else if (key == QLatin1String("name")) {
        if (value.size() > static_cast<qsizetype>(protocol::DeviceNameSize) || !isLatin1(value))
            return refuse(QStringLiteral("a name is at most 16 Latin-1 characters"));
        change.value = config::deviceNameBytes(value);
    } else {
        return QStringLiteral("unknown setting '%1' (the settings are %2)")
            .arg(key, SettingKeys.join(QStringLiteral(", ")));
    }
    return change;
}

std::variant<std::vector<SettingChange>, QString> parseSettings(const QStringList &assignments)
{
    std::vector<SettingChange> changes;
    QStringList seen;
    for (const QString &assignment : assignments) {
        const qsizetype equals = assignment.indexOf(QLatin1Char('='));
        if (equals <= 0)
            return QStringLiteral("'%1' is not KEY=VALUE").arg(assignment);
        const QString key = assignment.left(equals);
        if (seen.contains(key))
            return QStringLiteral("'%1' is given twice").arg(key);
        seen.append(key);
        auto parsed = parseSetting(key, assignment.mid(equals + 1));
        if (const auto *error = std::get_if<QString>(&parsed))
            return *error;
        changes.push_back(std::get<SettingChange>(std::move(parsed)));
    }
    return changes;
}

namespace {

bool send(config::MainPort &port, const SettingChange &change)
{
    if (change.key == QLatin1String("baud") || change.key == QLatin1String("flow")) {
        // The byte holds both: the one not being changed keeps the value last read.
        protocol::UartSettings uart = port.settings().uart.value_or(protocol::UartSettings{});
        if (const auto *rate = std::get_if<std::uint32_t>(&change.value)) {
            const auto &rates = protocol::UartBaudRates;
            uart.baudIndex = static_cast<int>(std::find(rates.begin(), rates.end(), *rate) - rates.begin());
        } else {
            uart.flowControl = std::get<bool>(change.value);
        }
        return port.writeUartSettings(uart);
    }
    if (change.key == QLatin1String("timeout"))
        return port.writeTcpTimeout(std::get<std::uint8_t>(change.value));
    if (change.key == QLatin1String("ip"))
        return port.writeIpAddress(std::get<protocol::Ipv4Bytes>(change.value));
    if (change.key == QLatin1String("mask"))
        return port.writeSubnetMask(std::get<protocol::Ipv4Bytes>(change.value));
    return port.writeName(std::get<std::string>(change.value));
}

bool shows(const config::ModuleSettings &settings, const SettingChange &change)
{
    if (const auto *rate = std::get_if<std::uint32_t>(&change.value))
        return settings.uart && protocol::UartBaudRates.at(static_cast<std::size_t>(settings.uart->baudIndex)) == *rate;
    if (const auto *flow = std::get_if<bool>(&change.value))
        return settings.uart && settings.uart->flowControl == *flow;
    if (const auto *seconds = std::get_if<std::uint8_t>(&change.value))
        return settings.tcpTimeout == *seconds;
    if (const auto *name = std::get_if<std::string>(&change.value))
        return settings.name && paddedName(*settings.name) == paddedName(*name);
    const auto &bytes = std::get<protocol::Ipv4Bytes>(change.value);
    return (change.key == QLatin1String("ip") ? settings.ipAddress : settings.subnetMask) == bytes;
}

} // namespace

bool writeSettings(ModuleLink &link, const std::vector<SettingChange> &changes, bool save, QStringList &mismatches)
{
    // The UART byte carries rate and flow together: read it first so one does not reset the other.
    if (!link.readEverything())
        return false;
    for (const SettingChange &change : changes) {
        const QString what = QStringLiteral("write of %1=%2").arg(change.key, change.text);
        if (!link.exchange([&change](config::MainPort &port) { return send(port, change); }, what))
            return false;
    }
    if (!link.readEverything())
        return false;
    for (const SettingChange &change : changes) {
        if (!shows(link.mainPort().settings(), change))
            mismatches.append(QStringLiteral("%1=%2").arg(change.key, change.text));
    }
    if (!mismatches.isEmpty() || !save)
        return true;
    return link.command([](config::MainPort &port) { return port.saveUserSettings(); },
                        QStringLiteral("save of the user settings"));
}

QJsonObject settingsJson(const config::MainPort &port)
{
    const config::ModuleSettings &settings = port.settings();
    QJsonObject object;
    if (const auto type = port.deviceType())
        object.insert(QStringLiteral("type"), QString::fromStdString(protocol::VersionText(*type)));
    if (settings.version)
        object.insert(QStringLiteral("version"), QString::fromStdString(settings.version->text()));
    if (settings.mac)
        object.insert(QStringLiteral("mac"), QString::fromStdString(protocol::MacText(*settings.mac)));
    if (settings.uart) {
        const auto index = static_cast<std::size_t>(settings.uart->baudIndex);
        if (index < protocol::UartBaudRates.size())
            object.insert(QStringLiteral("baud"), static_cast<qint64>(protocol::UartBaudRates[index]));
        object.insert(QStringLiteral("flow"), settings.uart->flowControl);
    }
    if (settings.tcpTimeout)
        object.insert(QStringLiteral("timeout"), *settings.tcpTimeout);
    if (settings.ipAddress)
        object.insert(QStringLiteral("ip"), addressText(*settings.ipAddress));
    if (settings.subnetMask)
        object.insert(QStringLiteral("mask"), addressText(*settings.subnetMask));
    if (settings.name)
        // The write request pads a name with spaces: the padding is not part of it.
        object.insert(QStringLiteral("name"), trimmedRight(config::nameText(*settings.name)));
    return object;
}

} // namespace tarn::ctl
