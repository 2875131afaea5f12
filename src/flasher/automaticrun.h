#pragma once

#include "bootfile.h"
#include "commandline.h"

#include "protocol/bytes.h"

#include <QObject>
#include <QString>

#include <cstdio>
#include <optional>

namespace tarn::netclient {
class Pinger;
}

namespace tarn::flasher {

class UpgradePolicy;
class UpgradeSequence;
struct UpgradeOutcome;

// The files of an automatic run, as the command line named them and the rules accepted them.
struct AutomaticFiles {
    QString bootPath;
    std::optional<BootFile> boot;
    QString webPath;
    std::optional<protocol::Bytes> web;
};

// The upgrader's automatic mode (-IP with -B and/or -W): the address must be a dotted one, the
// web file then the boot file must pass their rules, the module must answer a ping; then the
// sequence runs once. The first failure ends it with ExitFailure; a run that did all it was
// asked ends with ExitSuccess. Refusals go to the policy as notices; the reasons a log needs go
// to the error stream as "Error: ..." lines.
class AutomaticRun : public QObject {
    Q_OBJECT
public:
    AutomaticRun(const CommandLine &commandLine, UpgradeSequence &sequence, UpgradePolicy &policy,
                 std::FILE *errors = stderr, QObject *parent = nullptr);
    ~AutomaticRun() override;

    void start();
    bool isFinished() const { return m_finished; }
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
    void end(int status);

    CommandLine m_commandLine;
    UpgradeSequence &m_sequence;
    UpgradePolicy &m_policy;
    std::FILE *m_errors;
    netclient::Pinger *m_pinger;
    AutomaticFiles m_files;
    bool m_started = false;
    bool m_running = false;
    bool m_finished = false;
    int m_exitStatus = ExitFailure;
};

} // namespace tarn::flasher
