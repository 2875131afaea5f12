#pragma once

#include "bootfile.h"
#include "commandline.h"
#include "runprogress.h"

#include "protocol/bytes.h"

#include "upgradepolicy.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <cstdio>
#include <optional>

namespace tarn::netclient {
class Pinger;
}

namespace tarn::flasher {

class UpgradeSequence;
struct UpgradeOutcome;

// The files of an automatic run, as the command line named them and the rules accepted them.
struct AutomaticFiles {
    QString bootPath;
    std::optional<BootFile> boot;
    QString webPath;
    std::optional<protocol::Bytes> web;
};

// The automatic run's answers: no warning before the start (nobody is there to read it), a
// downgrade within the major number accepted (the command line chose the file), the notices
// passed on to the view's policy, which shows or logs them.
class AutomaticPolicy final : public UpgradePolicy {
public:
    explicit AutomaticPolicy(UpgradePolicy &view)
        : m_view(view)
    {
    }
    void warnBeforeStart() override { }
    bool acceptDowngrade() override { return true; }
    void tell(const UpgradeNotice &notice) override { m_view.tell(notice); }

private:
    UpgradePolicy &m_view;
};

// The upgrader's automatic mode (-IP with -B and/or -W): the address must be a dotted one, the
// web file then the boot file must pass their rules, the module must answer a ping; then the
// sequence runs once. The first failure ends it with ExitFailed; a run that did all it was
// asked ends with ExitOk. While it exists the sequence asks AutomaticPolicy. Each step
// goes to the output stream as the memo words it (the countdown after the reset included, the
// first attempt that finds the module not back after it), then the sentence on how the run
// ended; refusals go to the policy as notices, and the reasons a log needs to the error stream
// as "Error: ..." lines.
class AutomaticRun : public QObject {
    Q_OBJECT
public:
    AutomaticRun(const CommandLine &commandLine, UpgradeSequence &sequence, UpgradePolicy &policy,
                 std::FILE *output = stdout, std::FILE *errors = stderr, QObject *parent = nullptr);
    ~AutomaticRun() override;

    void start();
    // SIGINT or SIGTERM number `count`: said on the output stream (what was under way, what the
    // module is left with); the first lets the step under way end (UpgradeSequence::stop), a
    // later one stops at once. Before the sequence runs, the run ends at once.
    void interrupt(int count);
    bool isFinished() const { return m_finished; }
    // The sequence's wait for a module slow to reboot (UpgradeSequence::setRebootTimeout).
    void setRebootTimeout(int milliseconds);
    int exitStatus() const { return m_exitStatus; }
    netclient::Pinger &pinger() { return *m_pinger; }

Q_SIGNALS:
    // The files passed their rules: what the view shows before the run.
    void filesAccepted(const tarn::flasher::AutomaticFiles &files);
    // The module answered: the run is about to start on this address.
    void moduleAnswered(const QString &address);
    void finished(int exitStatus);

private:
    void pingAnswered(bool answered);
    void sequenceFinished(const UpgradeOutcome &outcome);
    void errorLine(const QString &text);
    static void writeLine(std::FILE *stream, const QString &text);
    void end(int status);

    CommandLine m_commandLine;
    QPointer<UpgradeSequence> m_sequence;
    UpgradePolicy &m_policy;
    AutomaticPolicy m_answers;
    UpgradePolicy *m_viewPolicy;
    std::FILE *m_output;
    std::FILE *m_errors;
    netclient::Pinger *m_pinger;
    RunProgress m_progress;
    int m_rebootTimeoutMs = RebootBoundMs;
    bool m_retryTold = false;
    AutomaticFiles m_files;
    bool m_started = false;
    bool m_running = false;
    bool m_finished = false;
    int m_exitStatus = ExitFailed;
};

} // namespace tarn::flasher
