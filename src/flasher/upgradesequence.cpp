#include "upgradesequence.h"

#include "bootfilecheck.h"

#include "protocol/device.h"
#include "protocol/dottedaddress.h"
#include "protocol/packetreassembler.h"
#include "protocol/requests.h"
#include "protocol/texts.h"
#include "protocol/variables.h"
#include "webload/webuploadsession.h"

#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>
#include <variant>

Q_LOGGING_CATEGORY(lcSequence, "tarn.flasher")

namespace tarn::flasher {

namespace {

QString qText(const std::string &text)
{
    return QString::fromStdString(text);
}

QByteArray expectedRecordContent(const BootFile &file)
{
    QByteArray content("\x55\xAA", 2);
    content.append(reinterpret_cast<const char *>(file.content.data()), static_cast<qsizetype>(file.content.size()));
    return content;
}

} // namespace

QString eventText(const UpgradeEvent &event)
{
    switch (event.kind) {
    case UpgradeEventKind::VersionCheckStarted:
        return QStringLiteral("Check version firmware");
    case UpgradeEventKind::BootUploadStarted:
        return QStringLiteral("Uploading boot file");
    case UpgradeEventKind::BootUploaded:
        return QStringLiteral("Boot file uploaded");
    case UpgradeEventKind::BootUploadCut:
        return QStringLiteral("Boot file upload ended before its last block");
    case UpgradeEventKind::BootTestStarted:
        return QStringLiteral("Boot file test with HTTP");
    case UpgradeEventKind::BootTestPassed:
        return QStringLiteral("Test => OK");
    case UpgradeEventKind::BootTestFailed:
        return QStringLiteral("Test => ERROR");
    case UpgradeEventKind::ActivationStarted:
        return QStringLiteral("Activating boot file");
    case UpgradeEventKind::Activated:
        return QStringLiteral("Boot file activated");
    case UpgradeEventKind::ResetStarted:
        return QStringLiteral("Reseting processor");
    case UpgradeEventKind::ResetDone:
        return QStringLiteral("Processor reseted");
    case UpgradeEventKind::FlashWaitStarted:
    case UpgradeEventKind::FlashWaitTick:
        return QStringLiteral("Waiting %1s - flashing").arg(event.seconds);
    case UpgradeEventKind::WebUploadStarted:
        return QStringLiteral("Uploading web file");
    case UpgradeEventKind::WebUploaded:
        return QStringLiteral("Web pages uploaded");
    case UpgradeEventKind::WebUploadCut:
        return QStringLiteral("Web file upload ended before its last block");
    case UpgradeEventKind::AlreadyCurrent:
        return QStringLiteral("Already at version %1: skipped").arg(qText(protocol::VersionText(event.version)));
    }
    return {};
}

WebPages webPagesAfter(const UpgradeOutcome &outcome)
{
    if (outcome.webUploaded)
        return WebPages::Replaced;
    if (outcome.webUploadBegun)
        return WebPages::Unknown;
    return outcome.bootUploadBegun ? WebPages::ReplacedByBootImage : WebPages::Kept;
}

QString invalidAddressText(const QString &address)
{
    return QStringLiteral("'%1' is not a valid IP address").arg(address);
}

QString outcomeText(const UpgradeOutcome &outcome, std::optional<std::int32_t> knownVersion)
{
    const auto version = [](std::int32_t value) {
        return QStringLiteral("version %1").arg(qText(protocol::VersionText(value)));
    };
    const std::optional<std::int32_t> before = outcome.versionBefore ? outcome.versionBefore : knownVersion;
    switch (outcome.result) {
    case UpgradeResult::Upgraded:
        return QStringLiteral("Finished: %1 before, %2 now%3.")
            .arg(before ? version(*before) : QStringLiteral("an unknown version"),
                 outcome.versionAfter ? version(*outcome.versionAfter) : QStringLiteral("an unknown version"),
                 outcome.webUploaded ? QStringLiteral("; web pages uploaded") : QString());
    case UpgradeResult::WebUploaded:
        return before
            ? QStringLiteral("Finished: web pages uploaded; the firmware is unchanged (%1).").arg(version(*before))
            : QStringLiteral("Finished: web pages uploaded; the firmware is unchanged.");
    case UpgradeResult::Skipped:
        return QStringLiteral("Finished: nothing sent, the module already runs %1.")
            .arg(before ? version(*before) : QStringLiteral("the boot file's version"));
    case UpgradeResult::Failed:
        break;
    }
    QString reason = outcome.reason.isEmpty() ? QStringLiteral("the run stopped") : outcome.reason;
    if (!reason.endsWith(QLatin1Char('.')) && !reason.endsWith(QLatin1Char('!')))
        reason += QLatin1Char('.');
    QString text = QStringLiteral("Failed: %1").arg(reason);
    if (!outcome.activationSent)
        text += before ? QStringLiteral(" The firmware is unchanged (%1).").arg(version(*before))
                       : QStringLiteral(" The firmware is unchanged.");
    else if (outcome.versionAfter)
        text += QStringLiteral(" Before: %1; now: %2.")
                    .arg(before ? version(*before) : QStringLiteral("not known"), version(*outcome.versionAfter));
    else
        text += before ? QStringLiteral(" Before: %1; now: not known.").arg(version(*before))
                       : QStringLiteral(" The version now is not known.");
    return text;
}

UpgradeSequence::UpgradeSequence(UpgradePolicy &policy, QObject *parent)
    : QObject(parent)
    , m_policy(&policy)
    , m_client(new netclient::TcpClient(this))
    , m_sequenceTimer(new QTimer(this))
    , m_watchdog(new QTimer(this))
    , m_httpTest(new HttpBootTest(this))
    , m_reassembler(std::make_unique<protocol::PacketReassembler>(
          [this](const protocol::ReceivedPacket &packet) { DecodeVersionReply(packet); }))
    , m_upload(new webload::WebUploadSession(*m_client, this))
{
    m_sequenceTimer->setSingleShot(false);
    m_watchdog->setSingleShot(true);
    connect(m_sequenceTimer, &QTimer::timeout, this, &UpgradeSequence::SequenceTimerTimer);
    connect(m_watchdog, &QTimer::timeout, this, &UpgradeSequence::watchdogExpired);
    connect(m_client, &netclient::TcpClient::connected, this, &UpgradeSequence::ClientSocketConnect);
    connect(m_client, &netclient::TcpClient::received, this, &UpgradeSequence::ClientSocketRead);
    connect(m_client, &netclient::TcpClient::disconnected, this, &UpgradeSequence::ClientSocketDisconnect);
    connect(m_client, &netclient::TcpClient::errorOccurred, this, &UpgradeSequence::ClientSocketError);
    connect(m_upload, &webload::WebUploadSession::statusChanged, this, &UpgradeSequence::moduleStatus);
    connect(m_upload, &webload::WebUploadSession::progressChanged, this, &UpgradeSequence::progressChanged);
    connect(m_upload, &webload::WebUploadSession::finished, this, &UpgradeSequence::uploadFinished);
    connect(m_httpTest, &HttpBootTest::panelText, this, &UpgradeSequence::httpStatus);
    connect(m_httpTest, &HttpBootTest::finished, this, &UpgradeSequence::httpTestFinished);
}

UpgradeSequence::~UpgradeSequence()
{
    m_running = false;
    m_client->disconnect(this);
    m_upload->disconnect(this);
    m_upload->cancel();
}

void UpgradeSequence::setPorts(const ModulePorts &ports)
{
    m_ports = ports;
    m_httpTest->setPort(ports.http);
}

void UpgradeSequence::start(const QString &address, std::optional<BootFile> bootFile,
                            std::optional<protocol::Bytes> webFile)
{
    if (m_running || (!bootFile && !webFile))
        return;
    m_policy->warnBeforeStart();
    if (m_running)
        return;
    m_address = address;
    m_bootFile = std::move(bootFile);
    m_webFile = std::move(webFile);
    m_running = true;
    m_stopRequested = false;
    m_outcome = {};
    Q_EMIT started();
    Q_EMIT progressChanged(0);
    nextStep(m_bootFile ? UpgradeState::CheckVersionFirst : UpgradeState::UploadWebFile);
}

void UpgradeSequence::nextStep(UpgradeState state, int intervalMs)
{
    if (m_stopRequested) {
        interrupt(QStringLiteral("interrupted"));
        return;
    }
    m_state = state;
    m_sequenceTimer->setInterval(intervalMs);
    m_sequenceTimer->start();
}

void UpgradeSequence::SequenceTimerTimer()
{
    if (m_state == UpgradeState::WaitFlashing && m_flashWaitSeconds > 0) {
        --m_flashWaitSeconds;
        report(UpgradeEventKind::FlashWaitTick, m_flashWaitSeconds);
        return;
    }
    m_sequenceTimer->stop();
    RunStep();
}

void UpgradeSequence::RunStep()
{
    switch (m_state) {
    case UpgradeState::CheckVersionFirst:
    case UpgradeState::ResetProcessor:
    case UpgradeState::WaitFlashing:
        ConnectTo(m_ports.main);
        break;
    case UpgradeState::UploadBootFile:
    case UpgradeState::UploadWebFile:
        ConnectTo(m_ports.webLoad);
        break;
    case UpgradeState::TestBootFile:
        runTestBootFile();
        break;
    case UpgradeState::ActivateBootFile:
        break;
    }
}

void UpgradeSequence::ConnectTo(quint16 port)
{
    const auto dotted = protocol::DottedAddressBytes(m_address.toStdString());
    if (!dotted.ok() || !*dotted) {
        Q_EMIT linkChanged(LinkState::InvalidAddress);
        fail(invalidAddressText(m_address));
        return;
    }
    Q_EMIT linkChanged(LinkState::Connecting);
    if (m_client->isActive() || m_client->isConnecting())
        return;
    m_sawType = m_sawVersion = false;
    m_replyCut.reset();
    m_bytesCut = 0;
    m_linkUp = false;
    m_reassembler->discardPartialPacket();
    armWatchdog();
    // While a rebooting module is polled, no attempt outlasts the time left for it.
    if (m_state == UpgradeState::WaitFlashing && m_rebootTimeoutMs > 0)
        m_watchdog->start(
            static_cast<int>(std::clamp<qint64>(m_rebootTimeoutMs - m_sinceReset.elapsed(), 1, m_stepTimeoutMs)));
    m_client->open(m_address, port);
}

void UpgradeSequence::ClientSocketConnect()
{
    Q_EMIT linkChanged(LinkState::Connected);
    if (!m_running) {
        m_client->close();
        return;
    }
    m_linkUp = true;
    armWatchdog();
    switch (m_state) {
    case UpgradeState::CheckVersionFirst:
        connectedCheckVersionFirst();
        break;
    case UpgradeState::UploadBootFile:
        connectedUploadBootFile();
        break;
    case UpgradeState::ActivateBootFile:
        connectedActivateBootFile();
        break;
    case UpgradeState::ResetProcessor:
        connectedResetProcessor();
        break;
    case UpgradeState::WaitFlashing:
        connectedWaitFlashing();
        break;
    case UpgradeState::UploadWebFile:
        connectedUploadWebFile();
        break;
    case UpgradeState::TestBootFile:
        break;
    }
}

void UpgradeSequence::connectedCheckVersionFirst()
{
    report(UpgradeEventKind::VersionCheckStarted);
    sendVersionRead();
}

void UpgradeSequence::connectedUploadBootFile()
{
    report(UpgradeEventKind::BootUploadStarted);
    if (!m_running) // a view that heard it ended the run
        return;
    m_outcome.bootUploadBegun = true;
    startUpload(BootRecord(*m_bootFile));
}

void UpgradeSequence::connectedActivateBootFile()
{
    report(UpgradeEventKind::ActivationStarted);
    if (!m_running)
        return;
    m_outcome.activationSent = true;
    m_client->send(protocol::ActivateRequest(static_cast<std::uint32_t>(m_bootFile->content.size())));
    m_client->close();
}

void UpgradeSequence::connectedResetProcessor()
{
    report(UpgradeEventKind::ResetStarted);
    if (!m_running)
        return;
    m_outcome.resetSent = true;
    m_client->send(protocol::ResetRequest());
    m_client->close();
}

void UpgradeSequence::connectedWaitFlashing()
{
    report(UpgradeEventKind::VersionCheckStarted);
    sendVersionRead();
}

void UpgradeSequence::connectedUploadWebFile()
{
    report(UpgradeEventKind::WebUploadStarted);
    if (!m_running)
        return;
    m_outcome.webUploadBegun = true;
    startUpload(*m_webFile);
}

void UpgradeSequence::sendVersionRead()
{
    m_client->send(protocol::VersionReadRequest());
}

// From here the upload bounds each wait for the module's reply.
void UpgradeSequence::startUpload(protocol::Bytes buffer)
{
    m_watchdog->stop();
    m_upload->setReplyTimeout(m_stepTimeoutMs);
    m_upload->start(std::move(buffer));
}

bool UpgradeSequence::uploadComplete() const
{
    return m_upload->complete();
}

// A finished upload ends its connection; the disconnect step of the state tells a complete
// upload from one cut short. Only a module that stopped answering ends the run here.
void UpgradeSequence::uploadFinished(const webload::UploadResult &result)
{
    if (!m_running)
        return;
    if (result.outcome == webload::UploadOutcome::NoReply)
        fail(QStringLiteral("no answer from the module at %1 within %2 s").arg(m_address).arg(m_stepTimeoutMs / 1000.0),
             true);
    else if (result.outcome == webload::UploadOutcome::NotConnected)
        fail(webload::toString(result), true);
    else if (result.outcome == webload::UploadOutcome::TooLong)
        fail(webload::toString(result)); // nothing went out: the connection was fine
}

void UpgradeSequence::ClientSocketRead(const QByteArray &block)
{
    if (!m_running)
        return;
    const quint16 port = m_client->remotePort();
    if (port == m_ports.webLoad && m_upload->isUploading()) {
        m_upload->HandleWebLoadBlock(block);
        return;
    }
    armWatchdog();
    if (port == m_ports.main)
        m_reassembler->feed(reinterpret_cast<const std::uint8_t *>(block.constData()),
                            static_cast<std::size_t>(block.size()));
}

// The module's type and version come from one reply: the connection closes (and the check
// runs) only once the whole reply has been walked, so a reply that names the version before
// the type is never checked against a type left over from an earlier read.
void UpgradeSequence::DecodeVersionReply(const protocol::ReceivedPacket &packet)
{
    if (!m_running || (m_state != UpgradeState::CheckVersionFirst && m_state != UpgradeState::WaitFlashing))
        return;
    protocol::ItemReader reader(packet.data, protocol::Catalogue::VersionReply);
    while (const auto item = reader.next()) {
        const std::int32_t value = static_cast<std::int32_t>(protocol::readU32(item->raw, 0));
        if (item->id == protocol::VarDeviceType) {
            m_readDeviceType = value;
            m_sawType = true;
        } else {
            m_readDeviceVersion = value;
            m_sawVersion = true;
        }
    }
    if (m_sawVersion) {
        const bool afterReset = m_state == UpgradeState::WaitFlashing;
        (afterReset ? m_outcome.versionAfter : m_outcome.versionBefore) = m_readDeviceVersion;
        Q_EMIT versionRead({m_readDeviceType, m_readDeviceVersion, afterReset});
    }
    if (reader.stop() == protocol::ItemReader::Stop::UnknownVariable)
        m_policy->tell({UpgradeNotice::Kind::UnknownVariable, {}, {}});
    else if (reader.stop() == protocol::ItemReader::Stop::Truncated)
        m_replyCut = protocol::replyErrorOf(reader);
    if (m_sawVersion)
        m_client->close();
}

void UpgradeSequence::ClientSocketDisconnect()
{
    Q_EMIT linkChanged(LinkState::Disconnected);
    m_watchdog->stop();
    if (!m_running)
        return;
    m_bytesCut = m_reassembler->fillIndex();
    switch (m_state) {
    case UpgradeState::CheckVersionFirst:
        disconnectedCheckVersionFirst();
        break;
    case UpgradeState::UploadBootFile:
        disconnectedUploadBootFile();
        break;
    case UpgradeState::ActivateBootFile:
        disconnectedActivateBootFile();
        break;
    case UpgradeState::ResetProcessor:
        disconnectedResetProcessor();
        break;
    case UpgradeState::WaitFlashing:
        disconnectedWaitFlashing();
        break;
    case UpgradeState::UploadWebFile:
        disconnectedUploadWebFile();
        break;
    case UpgradeState::TestBootFile:
        break;
    }
}

void UpgradeSequence::disconnectedCheckVersionFirst()
{
    if (!versionReadComplete()) {
        const QString cut = cutReplyText();
        fail(cut.isEmpty() ? QStringLiteral("the module ended the connection without reporting its type and version")
                           : cut);
        return;
    }
    const BootFileVerdict verdict =
        judgeBootFile(*m_bootFile, m_readDeviceType, m_readDeviceVersion, m_skipCurrent, *m_policy);
    if (!m_running)
        return;
    if (verdict.action == BootFileVerdict::Action::Refuse) {
        fail(verdict.reason);
        return;
    }
    if (verdict.action == BootFileVerdict::Action::Skip) {
        UpgradeEvent skipped{UpgradeEventKind::AlreadyCurrent};
        skipped.version = m_readDeviceVersion;
        Q_EMIT happened(skipped);
        m_outcome.result = UpgradeResult::Skipped;
        succeed();
        return;
    }
    nextStep(UpgradeState::UploadBootFile);
}

void UpgradeSequence::disconnectedUploadBootFile()
{
    if (!uploadComplete()) {
        report(UpgradeEventKind::BootUploadCut);
        fail(QStringLiteral("the boot file upload ended before its last block"));
        return;
    }
    report(UpgradeEventKind::BootUploaded);
    m_outcome.bootUploaded = true;
    nextStep(UpgradeState::TestBootFile);
}

void UpgradeSequence::runTestBootFile()
{
    report(UpgradeEventKind::BootTestStarted);
    m_httpTest->start(m_address, expectedRecordContent(*m_bootFile));
}

void UpgradeSequence::httpTestFinished(HttpTestResult result)
{
    if (!m_running || m_state != UpgradeState::TestBootFile)
        return;
    if (result == HttpTestResult::ConnectionFailed)
        m_policy->tell({UpgradeNotice::Kind::HttpUnreachable, {}, {}});
    if (!m_running)
        return;
    if (result != HttpTestResult::Match) {
        report(UpgradeEventKind::BootTestFailed);
        fail(QStringLiteral("boot file test: %1").arg(toString(result)));
        return;
    }
    report(UpgradeEventKind::BootTestPassed);
    m_state = UpgradeState::ActivateBootFile;
    ConnectTo(m_ports.webLoad);
}

void UpgradeSequence::disconnectedActivateBootFile()
{
    report(UpgradeEventKind::Activated);
    nextStep(UpgradeState::ResetProcessor);
}

void UpgradeSequence::disconnectedResetProcessor()
{
    report(UpgradeEventKind::ResetDone);
    m_sinceReset.start();
    if (!m_addressAfterReset.isEmpty())
        m_address = m_addressAfterReset;
    m_flashWaitSeconds = FlashWaitStart;
    nextStep(UpgradeState::WaitFlashing, FlashTickMs);
    report(UpgradeEventKind::FlashWaitStarted, FlashWaitStart);
}

void UpgradeSequence::disconnectedWaitFlashing()
{
    if (!versionReadComplete()) {
        const QString cut = cutReplyText();
        fail(cut.isEmpty() ? QStringLiteral("the module ended the connection without reporting its new version") : cut);
        return;
    }
    if (m_verifyNewVersion && m_readDeviceVersion != m_bootFile->FileFirmwareVersion) {
        m_outcome.versionMismatch = true;
        fail(QStringLiteral("came back at %1, expected %2")
                 .arg(qText(protocol::VersionText(m_readDeviceVersion)),
                      qText(protocol::VersionText(m_bootFile->FileFirmwareVersion))));
        return;
    }
    m_state = UpgradeState::UploadWebFile;
    m_known = {m_readDeviceType, m_readDeviceVersion};
    m_outcome.result = UpgradeResult::Upgraded;
    if (m_webFile)
        nextStep(UpgradeState::UploadWebFile);
    else
        succeed();
}

void UpgradeSequence::disconnectedUploadWebFile()
{
    if (!uploadComplete()) {
        report(UpgradeEventKind::WebUploadCut);
        fail(QStringLiteral("the web file upload ended before its last block"));
        return;
    }
    report(UpgradeEventKind::WebUploaded);
    m_outcome.webUploaded = true;
    if (!m_bootFile)
        m_outcome.result = UpgradeResult::WebUploaded;
    succeed();
}

void UpgradeSequence::ClientSocketError(netclient::TcpError error)
{
    if (!m_running) {
        Q_EMIT linkChanged(LinkState::Failed);
        return;
    }
    const QString reason = QStringLiteral("connection to %1: %2").arg(m_address, netclient::toString(error));
    if (!pollAgain(netclient::toString(error)))
        fail(reason, true);
}

// A module that flashes takes no connection; after the fixed wait it is asked again until the
// reboot time-out, measured from the reset, has passed.
bool UpgradeSequence::pollAgain(const QString &why)
{
    if (m_state != UpgradeState::WaitFlashing || m_rebootTimeoutMs <= 0 || m_linkUp)
        return false;
    m_client->cancel();
    const qint64 left = m_rebootTimeoutMs - m_sinceReset.elapsed();
    if (left <= 0) {
        fail(QStringLiteral("the module at %1 did not answer within %2 s of the reset (the last attempt: %3)")
                 .arg(m_address)
                 .arg(m_rebootTimeoutMs / 1000.0)
                 .arg(why),
             true);
        return true;
    }
    qCInfo(lcSequence) << "module not back yet:" << why;
    nextStep(UpgradeState::WaitFlashing, static_cast<int>(std::min<qint64>(PollIntervalMs, left)));
    return true;
}

// The version reply that came, if it came cut short: in the words a reader of the reply uses.
QString UpgradeSequence::cutReplyText() const
{
    if (m_replyCut)
        return qText(protocol::toString(*m_replyCut, protocol::Wording::Detailed));
    if (m_bytesCut > 0)
        return QStringLiteral("the module closed the connection in the middle of a reply (%1 bytes of it came)")
            .arg(m_bytesCut);
    return {};
}

void UpgradeSequence::watchdogExpired()
{
    if (!m_running)
        return;
    const QString cut = cutReplyText();
    if (!cut.isEmpty()) {
        fail(cut, true);
        return;
    }
    if (!pollAgain(QStringLiteral("no answer")))
        fail(QStringLiteral("no answer from the module at %1 within %2 s").arg(m_address).arg(m_stepTimeoutMs / 1000.0),
             true);
}

bool UpgradeSequence::changeUnderWay() const
{
    switch (m_state) {
    case UpgradeState::UploadBootFile:
    case UpgradeState::ActivateBootFile:
    case UpgradeState::ResetProcessor:
    case UpgradeState::UploadWebFile:
        return m_client->isActive();
    case UpgradeState::CheckVersionFirst:
    case UpgradeState::TestBootFile:
    case UpgradeState::WaitFlashing:
        break;
    }
    return false;
}

void UpgradeSequence::stop()
{
    if (!m_running)
        return;
    m_stopRequested = true;
    if (!changeUnderWay())
        interrupt(QStringLiteral("interrupted"));
}

void UpgradeSequence::abort()
{
    if (m_running)
        interrupt(QStringLiteral("aborted"));
}

void UpgradeSequence::interrupt(const QString &reason)
{
    m_client->cancel();
    m_outcome.interrupted = true;
    fail(reason);
}

void UpgradeSequence::armWatchdog()
{
    m_watchdog->start(m_stepTimeoutMs);
}

void UpgradeSequence::stopTimers()
{
    m_sequenceTimer->stop();
    m_watchdog->stop();
}

void UpgradeSequence::succeed()
{
    m_running = false;
    stopTimers();
    m_upload->cancel();
    Q_EMIT finished(m_outcome);
}

void UpgradeSequence::report(UpgradeEventKind kind, int seconds)
{
    UpgradeEvent event{kind};
    event.seconds = seconds;
    Q_EMIT happened(event);
}

// The run ends here whatever the state: closing the connection afterwards runs no further step.
// A failed connection is told after the close, so that it is the last state the views show.
void UpgradeSequence::fail(const QString &reason, bool connectionFailed)
{
    qCInfo(lcSequence) << "upgrade failed:" << reason;
    const UpgradeState step = m_state;
    m_running = false;
    stopTimers();
    m_client->close();
    if (connectionFailed)
        Q_EMIT linkChanged(LinkState::Failed);
    m_upload->cancel();
    m_outcome.result = UpgradeResult::Failed;
    m_outcome.step = step;
    m_outcome.reason = reason;
    Q_EMIT finished(m_outcome);
}

} // namespace tarn::flasher
