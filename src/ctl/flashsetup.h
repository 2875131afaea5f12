#pragma once

#include "invocation.h"

#include "flasher/bootfile.h"
#include "flasher/upgradefiles.h"
#include "flasher/upgradepolicy.h"
#include "flasher/upgradesequence.h"
#include "protocol/bytes.h"

#include <QCommandLineParser>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

// What `flash` and `flash --plan` share: their options, the files and choices checked before
// anything is sent, and tarnctl's answers to the upgrade's questions.
namespace tarn::ctl {

struct FlashSetup {
    // The files, read once: every module's run sends these same bytes.
    std::shared_ptr<const flasher::UpgradeImages> files;
    QString webPath; // as given, for the way to restore the pages
    bool allowDowngrade = false;
    bool skipCurrent = false;
    bool plan = false;
    bool jsonLines = false; // a compact JSON row per module as it ends, instead of the summary
    int parallel = 1;
    int rebootTimeoutMs = 0;
    flasher::ModulePorts ports;
    QString expected; // the boot file's version, empty without one

    const std::optional<flasher::BootFile> &boot() const { return files->boot; }
    bool hasWeb() const { return files->web != nullptr; }
};

QList<QCommandLineOption> flashOptions();

// The setup from the command line; nothing, with the usage error written, when it is wrong.
std::optional<FlashSetup> readFlashSetup(Invocation &invocation);

// Whether `atOnce` upgrades at a time, and `besides` files the flash holds for itself, fit the
// open-file limit, the soft limit raised to the hard one first when they need more; false, with
// the usage error written, when they do not.
bool fitOpenFileLimit(const Invocation &invocation, qsizetype atOnce, qsizetype besides);

// One compact JSON object and a line break on standard output, flushed: --json-lines.
void writeJsonLine(const QJsonObject &row);

// tarnctl's answers for one module: no warning (the command was the operator's choice), the
// downgrade question answered by --allow-downgrade, notices as the module's messages.
class RunPolicy final : public flasher::UpgradePolicy {
public:
    RunPolicy(const Invocation &invocation, QString address, bool allowDowngrade);
    void warnBeforeStart() override { }
    bool acceptDowngrade() override;
    void tell(const flasher::UpgradeNotice &notice) override;

private:
    const Invocation &m_invocation;
    QString m_address;
    bool m_allowDowngrade;
};

// A link's message without the address it starts with: a module's row names it already.
QString withoutAddress(const QString &address, const QString &message);

// flash --plan: every check of the run, with nothing sent but reads.
int runFlashPlan(Invocation &invocation, const QStringList &addresses, const FlashSetup &setup);

} // namespace tarn::ctl
