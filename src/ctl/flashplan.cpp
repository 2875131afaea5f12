/*
 * Works out for each module whether a flash run would upgrade, skip or refuse it, and reports that
 * without upgrading anything. runFlashPlan goes through the addresses one after another; planFor
 * opens a link, reads the settings and puts the module through judgeBootFile, and the resulting
 * PlanRow is rendered by rowJson or rowLine. Rows are written at once with --json-lines and
 * otherwise held back until the end, when the totals are known. The same totals decide the exit
 * status.
 */
#include "flashsetup.h"
#include "interruption.h"
#include "modulelink.h"
#include "resetcommand.h"

#include "protocol/texts.h"

#include <QJsonArray>
#include <QJsonObject>

namespace tarn::ctl {

namespace {

using Action = flasher::BootFileVerdict::Action;

// Starts out as a refusal with nothing to send, so planFor can return early after filling in just
// the reason. Code that adds an early return must set a reason, as the refusal line prints it.
struct PlanRow {
    QString address;
    Action action = Action::Refuse;
    QString reason;
    QString from;
    std::optional<QString> newAddress;
    bool boot = false;
    bool web = false;
};

QString actionName(Action action)
{
    switch (action) {
    case Action::Upgrade:
        return QStringLiteral("upgrade");
    case Action::Skip:
        return QStringLiteral("skip");
    case Action::Refuse:
        break;
    }
    return QStringLiteral("refuse");
}

// The module's settings, then the verdict the run would reach on them: the same rules, the same
// answers to the downgrade question.
PlanRow planFor(const Invocation &invocation, const QString &address, const FlashSetup &setup)
{
    PlanRow row;
    row.address = address;
    ModuleLink link(invocation, address);
    // The settings are read only if the port opened; either failure leaves its text in
    // link.error(), which becomes the reason for the refusal.
    if (!link.open(config::Port::Main) || !link.readSettings()) {
        row.reason = withoutAddress(address, link.error());
        return row;
    }
    const auto &version = link.mainPort().settings().version;
    if (!version) {
        row.reason = QStringLiteral("the module reported no firmware version");
        return row;
    }
    row.from = QString::fromStdString(version->text());
    // Without a boot file there is no version to compare, so judgeBootFile is not consulted and
    // the row is an upgrade of the web files alone.
    if (!setup.boot()) {
        row.action = Action::Upgrade;
        row.web = true;
        return row;
    }
    RunPolicy policy(invocation, address, setup.allowDowngrade);
    const flasher::BootFileVerdict verdict =
        flasher::judgeBootFile(*setup.boot(), static_cast<std::int32_t>(link.mainPort().deviceType().value_or(0)),
                               static_cast<std::int32_t>(version->raw), setup.skipCurrent, policy);
    row.action = verdict.action;
    row.reason = verdict.reason;
    // boot and web are set only past this point, so a skipped or refused row shows both as false.
    if (verdict.action != Action::Upgrade)
        return row;
    row.boot = true;
    row.web = setup.hasWeb();
    // Asked only for modules that would get the boot file, since the web-only case, which has no
    // reset, has already returned.
    const AddressAfterReset after = addressAfterReset(invocation, link);
    if (after.unreachable) {
        row.action = Action::Refuse;
        row.reason = *after.unreachable;
        // Undoes the two flags set above, so that a refused row does not claim anything would be
        // sent.
        row.boot = row.web = false;
        return row;
    }
    if (after.address != address)
        row.newAddress = after.address;
    return row;
}

QJsonObject rowJson(const PlanRow &row, const FlashSetup &setup)
{
    // Empty text becomes JSON null, so a reader can tell "no reason" or "version not read" from a
    // real value.
    const auto orNull = [](const QString &text) { return text.isEmpty() ? QJsonValue() : QJsonValue(text); };
    return {{QStringLiteral("address"), row.address},
            {QStringLiteral("action"), actionName(row.action)},
            {QStringLiteral("reason"), orNull(row.reason)},
            {QStringLiteral("from"), orNull(row.from)},
            {QStringLiteral("to"), orNull(setup.expected)},
            {QStringLiteral("boot"), row.boot},
            {QStringLiteral("web"), row.web},
            {QStringLiteral("newAddress"), row.newAddress ? QJsonValue(*row.newAddress) : QJsonValue()}};
}

QString rowLine(const PlanRow &row, const FlashSetup &setup)
{
    switch (row.action) {
    case Action::Upgrade: {
        // With a boot file and a web bundle the line reads "A: would upgrade: 1.9 -> 2.0, web
        // files". With the boot file alone the second part says that no web pages follow, since
        // the boot upload replaces them.
        QStringList what;
        if (row.boot)
            what << QStringLiteral("%1 -> %2").arg(row.from, setup.expected);
        if (row.web)
            what << QStringLiteral("web files");
        else if (row.boot)
            what << QStringLiteral("no web pages after it");
        QString line = QStringLiteral("%1: would upgrade: %2").arg(row.address, what.join(QStringLiteral(", ")));
        if (!row.reason.isEmpty())
            line += QStringLiteral(" (%1)").arg(row.reason);
        if (row.newAddress)
            line += QStringLiteral(", then at %1").arg(*row.newAddress);
        return line;
    }
    case Action::Skip:
        return QStringLiteral("%1: would skip: %2").arg(row.address, row.reason);
    case Action::Refuse:
        break;
    }
    return QStringLiteral("%1: would refuse: %2").arg(row.address, row.reason);
}

} // namespace

int runFlashPlan(Invocation &invocation, const QStringList &addresses, const FlashSetup &setup)
{
    // Indexed by the numeric value of Action, so its three enumerators must have the values 0 to
    // 2; a fourth would write past the end.
    int counts[3] = {};
    QJsonArray modules;
    QStringList lines;
    // Ctrl-C or SIGTERM: the modules not yet read are refused unread, and the plan is still told.
    Interruption interruption;
    for (const QString &address : addresses) {
        PlanRow row;
        row.address = address;
        row.reason = QStringLiteral("interrupted before it was read");
        // Checked between modules only: a module being read when the signal comes is not cut short
        // by this test. The remaining addresses keep the refusal prepared above, so each address
        // still gets a row and the three counts add up to the length of the list.
        if (interruption.count() == 0)
            row = planFor(invocation, address, setup);
        ++counts[static_cast<int>(row.action)];
        // Tested before json(), so with --json-lines the rows go out one by one and are not
        // collected in the array.
        if (setup.jsonLines)
            writeJsonLine(rowJson(row, setup));
        else if (invocation.json())
            modules.append(rowJson(row, setup));
        else
            lines << rowLine(row, setup);
    }
    const int upgrade = counts[static_cast<int>(Action::Upgrade)];
    const int skip = counts[static_cast<int>(Action::Skip)];
    const int refuse = counts[static_cast<int>(Action::Refuse)];
    if (invocation.json()) {
        invocation.resultJson({{QStringLiteral("plan"), true},
                               {QStringLiteral("modules"), modules},
                               {QStringLiteral("upgrade"), upgrade},
                               {QStringLiteral("skip"), skip},
                               {QStringLiteral("refuse"), refuse}});
    } else if (!setup.jsonLines) { // with --json-lines, each row was written as it was read
        for (const QString &line : std::as_const(lines))
            invocation.result(line);
        invocation.result(
            QStringLiteral("plan: %1 to upgrade, %2 to skip, %3 refused").arg(upgrade).arg(skip).arg(refuse));
    }
    // Skipped modules count as success. One refusal is enough for the failure status, including a
    // module that could not be read or was left unread after an interruption.
    return refuse == 0 ? ExitOk : ExitFailed;
}

} // namespace tarn::ctl
