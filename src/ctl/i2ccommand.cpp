#include "commandtable.h"
#include "fleetrunner.h"
#include "invocation.h"
#include "modulelink.h"

#include "config/i2cbus.h"
#include "protocol/requests.h"

#include <QJsonArray>
#include <QRegularExpression>

namespace tarn::ctl {

namespace {

// Repeated options are gathered by values() and joined in command line order into one write, so
// "--write 00 --write 10" sends the two bytes 00 10.
const QCommandLineOption WriteOption(
    QStringLiteral("write"), QStringLiteral("Bytes to write, as hex (\"00 10\", \"00,10\", \"0010\"); repeatable."),
    QStringLiteral("hex"));
// The limit in the help text comes from the same constant that transfer checks, so the two cannot
// drift apart.
const QCommandLineOption ReadOption(QStringLiteral("read"),
                                    QStringLiteral("Bytes to read (0 to %1).").arg(config::MostI2CBytesRead),
                                    QStringLiteral("n"));
// The reply code of a transfer the slave completed; 0x0004 and 0x0008 report one it did not.
constexpr std::uint16_t TransferDone = 0x0003;

// Joins the texts into one byte sequence, or gives nothing as soon as one part is malformed. An
// empty list gives an empty sequence, not a failure, which is how a transfer without --write
// becomes a pure read.
std::optional<protocol::Bytes> hexBytes(const QStringList &texts)
{
    static const QRegularExpression separators(QStringLiteral("[\\s,:]+"));
    // Digits must come in pairs: "0x0010" passes as two bytes, while "123" and a bare "0x" are
    // refused.
    static const QRegularExpression hex(QStringLiteral("^(0x)?([0-9A-Fa-f]{2})+$"));
    protocol::Bytes bytes;
    for (const QString &text : texts) {
        for (QString part : text.split(separators, Qt::SkipEmptyParts)) {
            if (!hex.match(part).hasMatch())
                return std::nullopt;
            // The prefix has to go before the pairs are cut, or "0x" itself would be taken for the
            // first byte.
            if (part.startsWith(QLatin1String("0x")))
                part = part.mid(2);
            // The match above guarantees an even number of hex digits, so the conversion needs no
            // error check: "0010" gives 0x00, then 0x10.
            for (qsizetype i = 0; i < part.size(); i += 2)
                bytes.push_back(static_cast<std::uint8_t>(part.mid(i, 2).toUInt(nullptr, 16)));
        }
    }
    return bytes;
}

QString hexText(const QByteArray &bytes, char separator = ' ')
{
    // A separator of '\0' makes toHex put nothing between the bytes: 0x0A 0xFF is "0A FF" by
    // default and "0AFF" in the JSON document.
    return QString::fromLatin1(bytes.toHex(separator)).toUpper();
}

QString codeText(std::uint16_t code)
{
    // Upper case is applied to the digits alone, so the prefix stays a small "0x": code 10 becomes
    // "0x000A".
    return QStringLiteral("0x%1").arg(QString::number(code, 16).toUpper().rightJustified(4, u'0'));
}

// The acknowledging addresses in the manner of i2cdetect: 16 to a row, "--" where none answered.
QStringList grid(const QByteArray &found)
{
    // Five spaces put each column digit above the second digit of its cell, since a row starts
    // with three characters ("40:") and each cell is a space and two more.
    QStringList lines{QStringLiteral("     0  1  2  3  4  5  6  7  8  9  a  b  c  d  e  f")};
    for (int row = 0; row <= config::LastI2CAddress; row += 16) {
        QString line = QStringLiteral("%1:").arg(row, 2, 16, QLatin1Char('0'));
        for (int address = row; address < row + 16; ++address) {
            // The reply holds the addresses that answered as raw bytes, so presence is a byte
            // search. Address 0x48 shows as " 48" in the row "40:", under column 8.
            const bool present = found.contains(static_cast<char>(address));
            line += present ? QStringLiteral(" %1").arg(address, 2, 16, QLatin1Char('0')) : QStringLiteral(" --");
        }
        lines.append(line);
    }
    return lines;
}

int scan(Invocation &invocation, const QString &address)
{
    ModuleLink link(invocation, address);
    // An empty bus is answered by a reply without data: it completes the scan all the same.
    if (!link.open(config::Port::Main)
        || !link.exchange([](config::MainPort &port) { return port.i2cBus().scan(); }, QStringLiteral("I2C scan"),
                          steps::I2cScan))
        return invocation.fail(link.failure());
    const QByteArray found = link.lastReply() ? link.lastReply()->data : QByteArray();
    if (invocation.json()) {
        QJsonArray devices;
        for (const char device : found)
            devices.append(static_cast<int>(static_cast<std::uint8_t>(device)));
        invocation.resultJson({{QStringLiteral("address"), address}, {QStringLiteral("devices"), devices}});
    } else {
        for (const QString &line : grid(found))
            invocation.result(line);
    }
    return ExitOk;
}

// What a transfer sends and reads, checked before any module is asked.
struct Transfer {
    std::uint8_t slave = 0;
    protocol::Bytes toWrite;
    int readCount = 0;
};

std::optional<Transfer> readTransfer(Invocation &invocation, const QStringList &arguments)
{
    const auto refused = [&invocation](const QString &message) {
        invocation.usage(message);
        return std::nullopt;
    };
    if (arguments.size() != 1)
        return refused(QStringLiteral("transfer takes one slave address"));
    const QString slaveText = arguments.first();
    const config::Outcome<std::uint8_t> slave = config::parseI2CAddress(slaveText);
    if (!slave)
        return refused(slave.error().message);
    const auto toWrite = hexBytes(invocation.parser().values(WriteOption));
    if (!toWrite)
        return refused(QStringLiteral("--write '%1' is not hex bytes")
                           .arg(invocation.parser().values(WriteOption).join(QLatin1Char(' '))));
    int readCount = 0;
    if (invocation.parser().isSet(ReadOption)) {
        bool ok = false;
        readCount = invocation.parser().value(ReadOption).toInt(&ok);
        if (!ok || readCount < 0 || readCount > config::MostI2CBytesRead)
            return refused(QStringLiteral("--read takes 0 to %1 bytes").arg(config::MostI2CBytesRead));
    }
    if (toWrite->size() > protocol::MaxI2CWriteCount)
        return refused(QStringLiteral("--write holds more than %1 bytes").arg(protocol::MaxI2CWriteCount));
    return Transfer{*slave, *toWrite, readCount};
}

int transfer(Invocation &invocation, const QString &address, const Transfer &asked)
{
    const int readCount = asked.readCount;
    ModuleLink link(invocation, address);
    if (!link.open(config::Port::Main)
        || !link.exchange(
            [&](config::MainPort &port) {
                // The bus numbers the transfers of this connection: this one is the first.
                const auto sent =
                    port.i2cBus().transfer(asked.slave, asked.toWrite, static_cast<std::uint8_t>(readCount));
                return sent.ok() && *sent;
            },
            QStringLiteral("I2C transfer"), steps::I2cTransfer))
        return invocation.fail(link.failure());
    const QByteArray written(reinterpret_cast<const char *>(asked.toWrite.data()),
                             static_cast<qsizetype>(asked.toWrite.size()));
    const config::MainPortReply &reply = *link.lastReply();
    const bool done = reply.command == TransferDone;
    const std::optional<QByteArray> read = config::i2cBytesRead(reply.data, readCount);
    QJsonObject document{
        {QStringLiteral("address"), address},
        {QStringLiteral("slave"), asked.slave},
        {QStringLiteral("written"), hexText(written, '\0')},
        {QStringLiteral("read"), done ? QJsonValue(hexText(read.value_or(reply.data), '\0')) : QJsonValue()},
        {QStringLiteral("status"), reply.command}};
    // What a module sends with another code is not data read: the slave did not take part.
    if (!done)
        return invocation.fail(
            {QStringLiteral("%1: I2C slave %2 did not complete the transfer (reply code %3%4)")
                 .arg(address, config::i2cHexText(asked.slave), codeText(reply.command),
                      reply.data.isEmpty() ? QString() : QStringLiteral(", data %1").arg(hexText(reply.data))),
             steps::I2cTransfer},
            document);
    if (!read)
        return invocation.fail(
            {QStringLiteral("%1: I2C slave %2 answered %3, %4 asked")
                 .arg(address, config::i2cHexText(asked.slave),
                      reply.data.size() == 1 ? QStringLiteral("1 byte")
                                             : QStringLiteral("%1 bytes").arg(reply.data.size()),
                      readCount == 1 ? QStringLiteral("1 was") : QStringLiteral("%1 were").arg(readCount)),
             steps::I2cTransfer},
            document);
    if (invocation.json())
        invocation.resultJson(document);
    else if (readCount > 0)
        invocation.result(hexText(*read));
    else
        invocation.result(QStringLiteral("%1: %2 bytes written to I2C slave %3")
                              .arg(address)
                              .arg(written.size())
                              .arg(config::i2cHexText(asked.slave)));
    return ExitOk;
}

int runI2c(Invocation &invocation, const Arguments &arguments)
{
    const QString &operation = arguments.rest.first();
    if (operation == QLatin1String("scan")) {
        if (arguments.rest.size() != 1)
            return invocation.usage(QStringLiteral("scan takes no further argument"));
        return runOnModules(invocation, arguments.addresses, scan);
    }
    if (operation == QLatin1String("transfer")) {
        const auto asked = readTransfer(invocation, arguments.rest.mid(1));
        if (!asked)
            return ExitUsage;
        return runOnModules(invocation, arguments.addresses, [&asked](Invocation &module, const QString &address) {
            return transfer(module, address, *asked);
        });
    }
    return invocation.usage(QStringLiteral("'%1': the i2c operations are scan and transfer").arg(operation));
}

Command describeI2c()
{
    return {
        QStringLiteral("i2c"),
        QStringLiteral("ADDR... scan | ADDR... transfer SLAVE [{write}]... [{read}] [{parallel}]"),
        QStringLiteral("Scan the module's I2C bus, or write and read one slave."),
        severalModulesHelp()
            + QStringLiteral("\nSLAVE is a 7-bit address (0x50, or 80 in decimal). --write takes bytes as hex\n"
                             "(\"00 10\", \"00,10\" or \"0010\"), repeatable; --read N reads N bytes (0..")
            + QString::number(config::MostI2CBytesRead)
            + QStringLiteral(").\n"
                             "status is the module's reply code: 3 (0x0003) is a completed transfer; any other\n"
                             "(4 or 8: the slave did not take part) fails with exit 1 naming the slave and the code,\n"
                             "and read is then null. read holds the N bytes asked; a byte in the reply to a\n"
                             "write-only transfer (--read 0) is not data read.\n"
                             "JSON: scan {\"address\", \"devices\": [80, 104]}\n"
                             "      transfer {\"address\", \"slave\": 80, \"written\": \"0010\", \"read\": \"A1B2\", "
                             "\"status\": 3}"),
        5000,
        modulesAnd(2, AnyCount, QStringLiteral("i2c takes ADDR... scan, or ADDR... transfer SLAVE")),
        {WriteOption, ReadOption, parallelOption()},
        runI2c};
}

} // namespace

const CommandRegistration registered{describeI2c};

} // namespace tarn::ctl
