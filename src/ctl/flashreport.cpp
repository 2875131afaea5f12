/*
 * Turns the outcome of each module's run into what the user reads, as JSON rows or lines of text
 * with counts at the end. add() counts a run, then its row is written at once, stored under its
 * index, or made into text lines that wait for their turn. finish() writes what closes the chosen
 * form, so it comes after the last add(). The JSON and text forms both ask
 * flasher::webPagesAfter() about the pages, which keeps them in agreement. There is no lock here:
 * the scheduler calls add() from its own loop, not from the workers.
 */
#include "flashreport.h"

#include <QJsonArray>

namespace tarn::ctl {

namespace {

using RunResult = flasher::UpgradeResult;

QString webPagesName(flasher::WebPages pages)
{
    switch (pages) {
    case flasher::WebPages::Kept:
        return QStringLiteral("kept");
    case flasher::WebPages::Replaced:
        return QStringLiteral("replaced");
    case flasher::WebPages::ReplacedByBootImage:
        return QStringLiteral("replaced-by-boot-image");
    case flasher::WebPages::Unknown:
        break;
    }
    return QStringLiteral("unknown");
}

// How one module's run ended, as the JSON "result" names it.
QString resultName(RunResult result)
{
    // Failed shares the return after the switch, so a value that matches no case is reported as a
    // failure and not as a success.
    switch (result) {
    case RunResult::Upgraded:
        return QStringLiteral("upgraded");
    case RunResult::WebUploaded:
        return QStringLiteral("web-uploaded");
    case RunResult::Skipped:
        return QStringLiteral("skipped");
    case RunResult::Failed:
        break;
    }
    return QStringLiteral("failed");
}

QJsonObject runJson(const ModuleRun &run, const FlashSetup &setup)
{
    // versionText() gives an empty string when no version was read, and setup.expected is empty
    // without a boot file; both become null, so the keys stay in the row.
    const auto orNull = [](const QString &text) { return text.isEmpty() ? QJsonValue() : QJsonValue(text); };
    const flasher::UpgradeOutcome &outcome = run.outcome;
    const QJsonValue error =
        outcome.result == RunResult::Failed ? QJsonValue(errorJson({run.error, run.step})) : QJsonValue();
    QJsonArray flashed;
    // The proof of a flashed boot file is the version read afterwards, not the upload. It is
    // tested apart from the result, so a failed row may still list "boot", as when the web upload
    // fails after the module came back at the file's version.
    if (setup.boot() && outcome.versionAfter && *outcome.versionAfter == setup.boot()->FileFirmwareVersion)
        flashed.append(QStringLiteral("boot"));
    if (outcome.webUploaded)
        flashed.append(QStringLiteral("web"));
    return {{QStringLiteral("address"), run.address},
            {QStringLiteral("result"), resultName(outcome.result)},
            {QStringLiteral("ok"), outcome.result != RunResult::Failed},
            {QStringLiteral("from"), orNull(versionText(outcome.versionBefore))},
            {QStringLiteral("to"), orNull(versionText(outcome.versionAfter))},
            {QStringLiteral("expected"), orNull(setup.expected)},
            {QStringLiteral("web"), outcome.webUploaded},
            {QStringLiteral("webPages"), webPagesName(flasher::webPagesAfter(outcome))},
            {QStringLiteral("newAddress"), run.movedTo() ? QJsonValue(*run.movedTo()) : QJsonValue()},
            {QStringLiteral("flashed"), flashed},
            {QStringLiteral("changed"), outcome.changedModule()},
            {QStringLiteral("error"), error}};
}

// What became of the module's pages, when it is not what was asked for; empty otherwise.
QString pagesLine(const ModuleRun &run, const FlashSetup &setup)
{
    // The command names the address the module answers at now, which may differ from the one that
    // starts the line. One arg() call with all three values fills the markers in a single pass, so
    // a path that contains %1 stays as typed.
    const QString restore =
        QStringLiteral("'%1 web %2 %3'")
            .arg(ProgramName, run.addressNow(), setup.webPath.isEmpty() ? QStringLiteral("SITE.web") : setup.webPath);
    switch (flasher::webPagesAfter(run.outcome)) {
    case flasher::WebPages::ReplacedByBootImage:
        return QStringLiteral("%1: its web pages were replaced by the boot image (only /hex.hex is served): restore "
                              "them with %2")
            .arg(run.address, restore);
    case flasher::WebPages::Unknown:
        return QStringLiteral(
                   "%1: the web upload did not finish, so its pages are not known: upload them again with %2")
            .arg(run.address, restore);
    case flasher::WebPages::Kept:
    case flasher::WebPages::Replaced:
        break;
    }
    return {};
}

QString runLine(const ModuleRun &run)
{
    const flasher::UpgradeOutcome &outcome = run.outcome;
    const QString moved = run.movedTo() ? QStringLiteral(", now at %1").arg(*run.movedTo()) : QString();
    switch (outcome.result) {
    case RunResult::Upgraded:
        return QStringLiteral("%1: upgraded %2 -> %3%4%5")
            .arg(run.address, versionText(outcome.versionBefore), versionText(outcome.versionAfter), moved,
                 outcome.webUploaded ? QStringLiteral(", web files uploaded") : QString());
    case RunResult::WebUploaded:
        return QStringLiteral("%1: web files uploaded").arg(run.address);
    case RunResult::Skipped:
        return QStringLiteral("%1: skipped, already at %2").arg(run.address, versionText(outcome.versionBefore));
    case RunResult::Failed:
        break;
    }
    // A run can fail after its reset, when the module has already taken its stored address, so
    // this line carries the new address too.
    return QStringLiteral("%1: FAILED at %2: %3%4").arg(run.address, run.step, run.error, moved);
}

} // namespace

FlashReport::FlashReport(const Invocation &invocation, const FlashSetup &setup, std::size_t modules)
    : m_invocation(invocation)
    , m_setup(setup)
{
    // Sized up front because runs end in any order and add() stores each row at its index;
    // run.index must stay below modules.
    if (invocation.json())
        m_rows.resize(modules);
}

void FlashReport::add(const ModuleRun &run)
{
    // Counted before the output form is chosen: anyFailed() needs the count with --json-lines too,
    // where finish() writes nothing.
    switch (run.outcome.result) {
    case RunResult::Upgraded:
        ++m_upgraded;
        break;
    case RunResult::WebUploaded:
        ++m_webUploaded;
        break;
    case RunResult::Skipped:
        ++m_skipped;
        break;
    case RunResult::Failed:
        ++m_failed;
        break;
    }
    if (m_setup.jsonLines) {
        writeJsonLine(runJson(run, m_setup));
    } else if (m_invocation.json()) {
        m_rows[run.index] = runJson(run, m_setup);
    } else {
        // Each index must come once. An entry below m_nextLine would stay at the front of the map
        // and hold back the lines after it.
        QStringList &lines = m_waiting[run.index];
        lines << runLine(run);
        const QString pages = pagesLine(run, m_setup);
        if (!pages.isEmpty())
            lines << pages;
        writeLinesInOrder();
    }
}

void FlashReport::writeLinesInOrder()
{
    // The map is sorted, so its first entry is the lowest index waiting. If runs end as 2, 0, 1,
    // the first writes nothing, the second writes 0, and the third writes 1 and then 2.
    for (auto next = m_waiting.begin(); next != m_waiting.end() && next->first == m_nextLine;
         next = m_waiting.erase(next), ++m_nextLine) {
        for (const QString &line : std::as_const(next->second))
            m_invocation.result(line);
    }
}

void FlashReport::finish()
{
    if (m_setup.jsonLines)
        return;
    if (m_invocation.json()) {
        QJsonArray modules;
        // The rows are moved out, so a second call would not give the same document.
        for (QJsonObject &row : m_rows)
            modules.append(std::move(row));
        m_invocation.resultJson({{QStringLiteral("modules"), modules},
                                 {QStringLiteral("upgraded"), m_upgraded},
                                 {QStringLiteral("webUploaded"), m_webUploaded},
                                 {QStringLiteral("skipped"), m_skipped},
                                 {QStringLiteral("failed"), m_failed}});
        return;
    }
    QString summary = QStringLiteral("%1 upgraded").arg(m_upgraded);
    if (m_webUploaded > 0)
        summary += QStringLiteral(", %1 web uploads").arg(m_webUploaded);
    // A zero is worth showing when --skip-current was given: "3 upgraded, 0 skipped, 1 failed"
    // tells that no module was current.
    if (m_skipped > 0 || m_setup.skipCurrent)
        summary += QStringLiteral(", %1 skipped").arg(m_skipped);
    m_invocation.result(summary + QStringLiteral(", %1 failed").arg(m_failed));
}

} // namespace tarn::ctl
