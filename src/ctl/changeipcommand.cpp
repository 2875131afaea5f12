/*
 * Changes a module's IPv4 address, finding the module by its MAC address, and turns the way the
 * change ended into a result or a failure. runChangeIp checks the two arguments, lets a
 * ScriptedIpChange choose the adapter, and waits until the script emits its outcome. That one
 * outcome object then feeds report, which builds the JSON document or text line and asks failureOf
 * for the message and step of an unsuccessful end. Argument and adapter problems end earlier, as
 * usage errors, because prepare runs before start.
 */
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

// Shared by describeChangeIp, which offers the options to the parser, and runChangeIp, which
// queries the parser with the same objects, so the names cannot drift apart. The name is also what
// the synopsis placeholder {interface} has to match.
const QCommandLineOption InterfaceOption(QStringLiteral("interface"),
                                         QStringLiteral("The adapter the module is reached on (its mask is sent)."),
                                         QStringLiteral("if"));
const QCommandLineOption ForceOption(QStringLiteral("force"),
                                     QStringLiteral("Change even when the new address already answers a ping."));
const QString AlreadyUsed =
    QStringLiteral("This IP Address is already used in your network. Do you really want to change it?");

// Asks on standard error, which keeps the prompt out of a document written to standard output.
// Without a terminal on both standard input and standard error it answers no at once, so a script
// or a pipe is never left waiting for a reply; such runs need --force.
bool confirmOnTerminal(const QString &question)
{
    if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDERR_FILENO) != 1)
        return false;
    std::fprintf(stderr, "%s [y/N] ", question.toLocal8Bit().constData());
    std::fflush(stderr);
    char answer[16] = {};
    // Only the first character counts: "y", "Yes" and "yes please" accept, while an empty line, "
    // y" with a leading space, or end of input declines.
    return std::fgets(answer, sizeof answer, stdin) && (answer[0] == 'y' || answer[0] == 'Y');
}

// Why no adapter was chosen, in the words of this command's options.
QString refusalText(const config::NetBoardRefusal &refusal)
{
    // Any kind other than NotFound is worded as an ambiguous choice, with the number of
    // candidates, so a further kind would need its own branch here.
    if (refusal.kind == config::NetBoardRefusal::Kind::NotFound)
        return QStringLiteral("no adapter named '%1' is up with an IPv4 address").arg(refusal.name);
    return QStringLiteral("%1 adapters could be the module's: name one with --interface").arg(refusal.candidates);
}

// Why the change cannot be sent, in the words of this command's options.
QString refusalText(const config::ScriptedChangeRefusal &refusal, const QString &newAddress)
{
    // An adapter refusal is handled first because there is then no mask to complain about. Past
    // this point maskFault is dereferenced without a test, so a refusal must carry one or the
    // other.
    if (refusal.netBoard)
        return refusalText(*refusal.netBoard);
    const config::TNetBoard &board = refusal.chosen;
    // The four-argument form of arg substitutes in a single pass, so a "%1" inside an adapter's
    // description stays as it is instead of being replaced by a later value.
    return QStringLiteral("'%1' with mask %2 (adapter %3's, which the change sends): %4")
        .arg(newAddress, board.SubnetMask, board.Description,
             QString::fromStdString(protocol::toString(*refusal.maskFault)));
}

// The failure of a change that did not end with the module at its new address.
Failure failureOf(const config::ScriptedChangeOutcome &outcome, const QString &macText, const QString &newAddress)
{
    using End = config::ScriptedChangeOutcome::End;
    // There is no default branch, so a compiler that warns about unhandled enumerators can point
    // here when an end is added. The step paired with each message tells how far the change got:
    // Scan, Confirm, Change or Rescan.
    switch (outcome.end) {
    case End::ScanFailed:
        return {QStringLiteral("the scan for %1 failed: %2").arg(macText, outcome.exchangeError), steps::Scan};
    case End::NotFound:
        return {QStringLiteral("no module with MAC address %1 answered%2")
                    .arg(macText,
                         outcome.replyError.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(outcome.replyError)),
                steps::Scan};
    case End::NotStarted:
        return {QStringLiteral("the change did not start: %1").arg(outcome.startRefusal), steps::Change};
    case End::Declined:
        return {QStringLiteral("%1 already answers a ping: nothing sent (--force changes it anyway)").arg(newAddress),
                steps::Confirm};
    case End::NotSent:
        return {QStringLiteral("the change for %1 was not sent: %2").arg(macText, outcome.exchangeError),
                steps::Change};
    case End::Gone:
        return {QStringLiteral("%1 does not answer after the change").arg(macText), steps::Rescan};
    // This end needs outcome.moved to be set, since the address the module still answers at is
    // read from it unchecked.
    case End::Kept:
        return {
            QStringLiteral("%1 still answers at %2: a module keeps its address while a TCP connection to it is open")
                .arg(macText, QString::fromStdString(outcome.moved->IPAddress)),
            steps::Rescan};
    case End::Answered:
        break;
    }
    // Reached for Answered, which report sorts out before calling this function, so the empty
    // failure is not shown to anyone.
    return {};
}

// The change's result, or its failure: the document holds what was found so far.
int report(Invocation &invocation, const config::ScriptedChangeOutcome &outcome, const protocol::MacBytes &mac,
           const QString &newAddress)
{
    const QString macText = QString::fromStdString(protocol::MacText(mac));
    // The module's address is null until the scan has found it; a failure's document says so.
    QJsonObject document{{QStringLiteral("mac"), macText},
                         {QStringLiteral("address"), QJsonValue()},
                         {QStringLiteral("newAddress"), newAddress}};
    // The old address is put on the invocation as well as in the document, before the paths for
    // success and failure part.
    if (outcome.found) {
        const QString oldAddress = QString::fromStdString(outcome.found->IPAddress);
        invocation.setAddress(oldAddress);
        document.insert(QStringLiteral("address"), oldAddress);
    }
    using End = config::ScriptedChangeOutcome::End;
    const config::TNetBoard &chosen = outcome.netBoard;
    // These are the three ends at which the change was sent and the module looked for again, so
    // only they have a mask and an adapter worth reporting. After Declined or NotSent, for
    // example, the document has no "mask", "interface" or "answered" key.
    if (outcome.end == End::Answered || outcome.end == End::Gone || outcome.end == End::Kept) {
        document.insert(QStringLiteral("mask"), chosen.SubnetMask);
        document.insert(QStringLiteral("interface"), chosen.Description);
        document.insert(QStringLiteral("answered"), outcome.end == End::Answered);
    }
    if (outcome.end != End::Answered)
        return invocation.fail(failureOf(outcome, macText, newAddress), document);
    if (invocation.json())
        invocation.resultJson(document);
    else
        invocation.result(QStringLiteral("%1: now %2 (mask %3, adapter %4)")
                              .arg(macText, newAddress, chosen.SubnetMask, chosen.Description));
    return ExitOk;
}

// The easy-config change run as a script (the steps are the core's): the command reads its
// arguments, answers the question with --force or the terminal, and reports.
int runChangeIp(Invocation &invocation, const Arguments &arguments)
{
    // Both indexes are valid because the shape noModule(2, 2) makes readArguments reject any other
    // count, and with no module address in the shape both arguments arrive in rest.
    const QString &macArgument = arguments.rest[0];
    const auto mac = config::macFromText(macArgument);
    if (!mac)
        return invocation.usage(QStringLiteral("'%1' is not a MAC address (00-0A-1B-00-00-01)").arg(macArgument));
    const auto newAddress = invocation.moduleAddress(arguments.rest[1]);
    if (!newAddress)
        return ExitUsage;
    // The bytes are taken without a test, which relies on moduleAddress having returned a
    // well-formed dotted address.
    const protocol::Ipv4Bytes newBytes = *protocol::DottedAddressBytes(newAddress->toStdString()).value();
    // Catches addresses that are wrong under any mask. Those that are wrong only for the chosen
    // adapter's mask need that adapter first, and come back from prepare as a maskFault.
    if (const auto fault = protocol::ModuleAddressFault(newBytes))
        return invocation.usage(
            QStringLiteral("'%1': %2").arg(*newAddress, QString::fromStdString(protocol::toString(*fault))));

    // The script is built on change, so change is declared first and therefore destroyed last.
    config::IpChange change;
    config::ScriptedIpChange script(change);
    if (const auto refused = script.prepare(*mac, *newAddress, invocation.parser().value(InterfaceOption)))
        return invocation.usage(refusalText(*refused, *newAddress));
    const bool force = invocation.parser().isSet(ForceOption);
    // The callback ignores the question text passed to it and asks AlreadyUsed instead. With
    // --force the || stops before the terminal is touched.
    script.setAddressUsedAnswer([force](const QString &) { return force || confirmOnTerminal(AlreadyUsed); });
    script.setScanWait(invocation.timeoutMs());
    std::optional<config::ScriptedChangeOutcome> outcome;
    // Connected before start, so that an outcome emitted while start is still running is not lost.
    QObject::connect(&script, &config::ScriptedIpChange::finished, &script,
                     [&outcome](const config::ScriptedChangeOutcome &ended) { outcome = ended; });
    // The 60000 ms below is only the length of one wait, not a limit on the change: when it runs
    // out with no outcome, the loop waits again.
    script.start();
    // Every step of the script is bounded by the script itself.
    while (!outcome)
        waitUntil([&outcome] { return outcome.has_value(); }, 60000);

    return report(invocation, *outcome, *mac, *newAddress);
}

// The synopsis expands to "MAC NEWIP [--interface IF] [--force]". Each placeholder must match one
// entry of the options list, or commandTable stops the program.
Command describeChangeIp()
{
    return {QStringLiteral("change-ip"),
            QStringLiteral("MAC NEWIP [{interface}] [{force}]"),
            QStringLiteral("Give the module with this MAC address a new address, whatever its network."),
            QStringLiteral("Sends the IP change by MAC out of the interface (the one whose network holds\n"
                           "NEWIP, unless named) with that interface's mask, then pings NEWIP. Asks first\n"
                           "when NEWIP is already answering; --force does not ask (declined: exit 1).\n"
                           "A NEWIP that would cut the module off is refused before anything is sent (exit\n"
                           "2): 0.0.0.0, 255.255.255.255, 224.0.0.0 and above, or the network or broadcast\n"
                           "address of the mask sent (a /31 or /32 mask leaves no address at all).\n"
                           "JSON: {\"mac\", \"address\" (where it answered before), \"newAddress\", \"mask\",\n"
                           "       \"interface\", \"answered\": true}"),
            3000,
            noModule(2, 2, QStringLiteral("change-ip takes a MAC address and the new IPv4 address")),
            {InterfaceOption, ForceOption},
            runChangeIp};
}

} // namespace

// Runs during static initialization and stores just the function pointer; describeChangeIp itself
// is called later, when the table is built.
const CommandRegistration registered{describeChangeIp};

} // namespace tarn::ctl
