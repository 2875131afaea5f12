#include "automaticrun.h"

#include "upgradefiles.h"
#include "upgradepolicy.h"
#include "upgradesequence.h"

#include "netclient/pinger.h"
#include "protocol/dottedaddress.h"

namespace tarn::flasher {

AutomaticRun::AutomaticRun(const CommandLine &commandLine, UpgradeSequence &sequence, UpgradePolicy &policy,
                           std::FILE *output, std::FILE *errors, QObject *parent)
    : QObject(parent)
    , m_commandLine(commandLine)
    , m_sequence(&sequence)
    , m_policy(policy)
    , m_answers(policy)
    , m_viewPolicy(&sequence.policy())
    , m_output(output)
    , m_errors(errors)
    , m_pinger(new netclient::Pinger(this))
{
    connect(m_pinger, &netclient::Pinger::finished, this, &AutomaticRun::pingAnswered);
    sequence.setPolicy(m_answers);
    sequence.setRebootTimeout(m_rebootTimeoutMs);
    connect(&sequence, &UpgradeSequence::finished, this, &AutomaticRun::sequenceFinished);
    connect(&sequence, &UpgradeSequence::happened, this, [this](const UpgradeEvent &event) {
        if (!m_running)
            return;
        writeLine(m_output, eventText(event));
        m_progress.event(event);
    });
    // A log needs the wait for a module slow to reboot once, not once a second.
    connect(&sequence, &UpgradeSequence::linkChanged, this, [this](LinkState state) {
        const std::optional<int> seconds = m_progress.retryAfterReset(state);
        if (seconds && !m_retryTold && m_running)
            writeLine(m_output, RunProgress::retryText(*seconds, m_rebootTimeoutMs));
        m_retryTold = m_retryTold || seconds.has_value();
    });
}

AutomaticRun::~AutomaticRun()
{
    if (UpgradeSequence *sequence = m_sequence.data())
        sequence->setPolicy(*m_viewPolicy);
}

void AutomaticRun::start()
{
    if (m_started)
        return;
    m_started = true;
    const QString address = m_commandLine.ParamIP.value_or(QString());
    const auto dotted = protocol::DottedAddressBytes(address.toStdString());
    if (!dotted) {
        m_policy.tell({UpgradeNotice::Kind::NotANumber, {}, QString::fromStdString(dotted.error().text())});
        end(ExitFailed);
        return;
    }
    if (!dotted->has_value()) {
        errorLine(invalidAddressText(address));
        end(ExitFailed);
        return;
    }
    const auto refuse = [this](const FileRefusal &refusal) {
        m_policy.tell({UpgradeNotice::Kind::FileRefused, refusal.rejection, {}});
        end(ExitFailed);
    };
    if (m_commandLine.ParamWebFile) {
        auto loaded = loadWebFile(*m_commandLine.ParamWebFile);
        if (!loaded)
            return refuse(loaded.error());
        m_files.webPath = *m_commandLine.ParamWebFile;
        m_files.web = *std::move(loaded);
    }
    if (m_commandLine.ParamBootFile) {
        auto loaded = loadBootFile(*m_commandLine.ParamBootFile);
        if (!loaded)
            return refuse(loaded.error());
        m_files.bootPath = *m_commandLine.ParamBootFile;
        m_files.boot = *std::move(loaded);
    }
    Q_EMIT filesAccepted(m_files);
    m_pinger->ping(address);
}

void AutomaticRun::pingAnswered(bool answered)
{
    if (m_finished)
        return;
    const QString address = m_commandLine.ParamIP.value_or(QString());
    if (!answered) {
        UpgradeNotice notice{UpgradeNotice::Kind::NoDevice, {}, address};
        m_policy.tell(notice);
        end(ExitFailed);
        return;
    }
    Q_EMIT moduleAnswered(address);
    if (!m_files.boot && !m_files.web) {
        // What the window's Start says to a run without files; the run has nothing to do.
        end(ExitFailed);
        return;
    }
    if (!m_sequence) {
        end(ExitFailed);
        return;
    }
    m_running = true;
    m_progress.start(m_files.boot.has_value(), m_files.web.has_value());
    m_sequence->start(address, m_files.boot, m_files.web);
}

void AutomaticRun::setRebootTimeout(int milliseconds)
{
    m_rebootTimeoutMs = milliseconds;
    if (UpgradeSequence *const sequence = m_sequence.data())
        sequence->setRebootTimeout(milliseconds);
}

void AutomaticRun::interrupt(int count)
{
    if (m_finished)
        return;
    writeLine(m_output, m_progress.stopText(QStringLiteral("Interrupted"), count));
    if (!m_running || !m_sequence) {
        end(ExitFailed);
        return;
    }
    if (count > 1)
        m_sequence->abort();
    else
        m_sequence->stop();
}

void AutomaticRun::sequenceFinished(const UpgradeOutcome &outcome)
{
    if (!m_running)
        return;
    m_running = false;
    m_progress.finished(outcome);
    writeLine(m_output, outcomeText(outcome));
    if (!outcome.succeeded())
        errorLine(outcome.reason);
    end(outcome.succeeded() ? ExitOk : ExitFailed);
}

void AutomaticRun::errorLine(const QString &text)
{
    writeLine(m_errors, QStringLiteral("Error: %1").arg(text));
}

// A null stream silences the output. The flush lets a script reading through a pipe see each step
// as it happens.
void AutomaticRun::writeLine(std::FILE *stream, const QString &text)
{
    if (!stream)
        return;
    std::fprintf(stream, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stream);
}

void AutomaticRun::end(int status)
{
    if (m_finished)
        return;
    // The state is stored before the signal goes out: a slot that asks isFinished() or
    // exitStatus() gets the final values, and a nested end() does nothing.
    m_finished = true;
    m_exitStatus = status;
    Q_EMIT finished(status);
}

} // namespace tarn::flasher
