#include "commandtable.h"
#include "invocation.h"
#include "modulelink.h"
#include "steps.h"
#include "wait.h"

#include "config/ipchange.h"
#include "protocol/dottedaddress.h"

#include <QJsonObject>

#include <cstdio>
#include <unistd.h>

namespace tarn::ctl {

namespace {

const QCommandLineOption InterfaceOption(QStringLiteral("interface"),
                                         QStringLiteral("The adapter the module is reached on (its mask is sent)."),
                                         QStringLiteral("if"));
const QCommandLineOption ForceOption(QStringLiteral("force"),
                                     QStringLiteral("Change even when the new address already answers a ping."));
const QString AlreadyUsed =
    QStringLiteral("This IP Address is already used in your network. Do you really want to change it?");
constexpr int PingMarginMs = 2000;

bool confirmOnTerminal(const QString &question)
{
    if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDERR_FILENO) != 1)
        return false;
    std::fprintf(stderr, "%s [y/N] ", question.toLocal8Bit().constData());
    std::fflush(stderr);
    char answer[16] = {};
    return std::fgets(answer, sizeof answer, stdin) && (answer[0] == 'y' || answer[0] == 'Y');
}

// Why no adapter was chosen, in the words of this command's options.
QString refusalText(const config::NetBoardRefusal &refusal)
{
    if (refusal.kind == config::NetBoardRefusal::Kind::NotFound)
        return QStringLiteral("no adapter named '%1' is up with an IPv4 address").arg(refusal.name);
    return QStringLiteral("%1 adapters could be the module's: name one with --interface").arg(refusal.candidates);
}

bool scanAndWait(config::IpChange &change, int timeoutMs)
{
    bool finished = false;
    const auto connection =
        QObject::connect(&change, &config::IpChange::scanFinished, &change, [&finished] { finished = true; });
    change.scan();
    const bool done = waitUntil([&finished] { return finished; }, timeoutMs);
    QObject::disconnect(connection);
    return done;
}

void changeIpOptions(QCommandLineParser &parser)
{
    parser.addOptions({InterfaceOption, ForceOption});
}

// The easy-config change run as a script: the adapters, a scan, the module by its MAC address,
// the ping check, the change with the adapter's mask, and a scan that shows where it now answers.
int runChangeIp(Invocation &invocation, const Arguments &arguments)
{
    const QString &macArgument = arguments.rest[0];
    const auto mac = config::macFromText(macArgument);
    if (!mac)
        return invocation.usage(QStringLiteral("'%1' is not a MAC address (00-0A-1B-00-00-01)").arg(macArgument));
    const auto newAddress = invocation.moduleAddress(arguments.rest[1]);
    if (!newAddress)
        return ExitUsage;
    const protocol::Ipv4Bytes newBytes = *protocol::DottedAddressBytes(newAddress->toStdString()).value();
    if (const auto fault = protocol::ModuleAddressFault(newBytes))
        return invocation.usage(
            QStringLiteral("'%1': %2").arg(*newAddress, QString::fromStdString(protocol::toString(*fault))));

    config::IpChange change;
    change.readNetBoards();
    const auto board = change.netBoardFor(invocation.parser().value(InterfaceOption), QHostAddress(*newAddress));
    if (!board)
        return invocation.usage(refusalText(board.error()));
    // The change carries the adapter's mask: the module must be a host of that network.
    if (const auto fault = protocol::ModuleAddressFault(newBytes, board->MaskBytes))
        return invocation.usage(QStringLiteral("'%1' with mask %2 (adapter %3's, which the change sends): %4")
                                    .arg(*newAddress, board->SubnetMask, board->Description,
                                         QString::fromStdString(protocol::toString(*fault))));
    change.chooseNetBoard(*board);
    const QString macText = QString::fromStdString(protocol::MacText(*mac));
    QString replyError;
    QObject::connect(&change, &config::IpChange::replyError, &change, [&replyError](const protocol::ReplyError &error) {
        replyError = QString::fromStdString(protocol::toString(error));
    });
    QString exchangeError;
    QObject::connect(&change, &config::IpChange::exchangeFailed, &change,
                     [&exchangeError](const QString &error) { exchangeError = error; });

    // The module's address is null until the scan has found it; a failure's document says so.
    QJsonObject document{{QStringLiteral("mac"), macText},
                         {QStringLiteral("address"), QJsonValue()},
                         {QStringLiteral("newAddress"), *newAddress}};
    if (!scanAndWait(change, invocation.timeoutMs()) || !exchangeError.isEmpty())
        return invocation.fail({QStringLiteral("the scan for %1 failed: %2").arg(macText, exchangeError), steps::Scan},
                               document);
    const auto device = change.deviceWithMac(*mac);
    if (!device)
        return invocation.fail(
            {QStringLiteral("no module with MAC address %1 answered%2")
                 .arg(macText, replyError.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(replyError)),
             steps::Scan},
            document);
    change.chooseDevice(*device);
    const QString oldAddress = QString::fromStdString(device->IPAddress);
    invocation.setAddress(oldAddress);
    document.insert(QStringLiteral("address"), oldAddress);

    std::optional<config::ChangeResult> result;
    QObject::connect(&change, &config::IpChange::changeFinished, &change,
                     [&result](config::ChangeResult ended) { result = ended; });
    const bool force = invocation.parser().isSet(ForceOption);
    QObject::connect(&change, &config::IpChange::addressUsed, &change, [&](const QString &address) {
        Q_UNUSED(address);
        change.answerAddressUsed(force || confirmOnTerminal(AlreadyUsed));
    });
    const protocol::Converted<config::ChangeStart> started = change.change(*newAddress);
    if (!started.ok() || *started != config::ChangeStart::Started)
        return invocation.fail({QStringLiteral("the change did not start: %1")
                                    .arg(started.ok() ? config::toString(*started) : QStringLiteral("bad address")),
                                steps::Change},
                               document);
    waitUntil([&result] { return result.has_value(); }, invocation.timeoutMs() + PingMarginMs + 2000);
    if (result == config::ChangeResult::Declined)
        return invocation.fail(
            {QStringLiteral("%1 already answers a ping: nothing sent (--force changes it anyway)").arg(*newAddress),
             steps::Confirm},
            document);
    if (result != config::ChangeResult::Sent)
        return invocation.fail(
            {QStringLiteral("the change for %1 was not sent: %2").arg(macText, exchangeError), steps::Change},
            document);

    // The module takes the address at once, unless a TCP connection to it is open.
    scanAndWait(change, invocation.timeoutMs());
    const auto moved = change.deviceWithMac(*mac);
    const bool taken = moved && QString::fromStdString(moved->IPAddress) == *newAddress;
    const config::TNetBoard &chosen = *change.chosenNetBoard();
    document.insert(QStringLiteral("mask"), chosen.SubnetMask);
    document.insert(QStringLiteral("interface"), chosen.Description);
    document.insert(QStringLiteral("answered"), taken);
    if (!moved)
        return invocation.fail({QStringLiteral("%1 does not answer after the change").arg(macText), steps::Rescan},
                               document);
    if (!taken)
        return invocation.fail(
            {QStringLiteral("%1 still answers at %2: a module keeps its address while a TCP connection to it is open")
                 .arg(macText, QString::fromStdString(moved->IPAddress)),
             steps::Rescan},
            document);
    if (invocation.json())
        invocation.resultJson(document);
    else
        invocation.result(QStringLiteral("%1: now %2 (mask %3, adapter %4)")
                              .arg(macText, *newAddress, chosen.SubnetMask, chosen.Description));
    return ExitOk;
}

} // namespace

const CommandRegistration registered{"change-ip", runChangeIp, changeIpOptions};

} // namespace tarn::ctl
