#include "upgradesequence.h"

#include "bootfilecheck.h"

#include "netclient/dottedaddress.h"
#include "protocol/device.h"
#include "protocol/replyerror.h"
#include "protocol/requests.h"
#include "protocol/texts.h"
#include "protocol/variables.h"
#include "webload/webuploadsession.h"

#include <QLoggingCategory>
#include <QTimer>

#include <algorithm>

Q_LOGGING_CATEGORY(lcSequence, "tarn.flasher")

namespace tarn::flasher {

namespace {

QString qText(const std::string &text)
{
    return QString::fromStdString(text);
}

protocol::ByteView bytesOf(const QByteArray &data)
{
    return {reinterpret_cast<const std::uint8_t *>(data.constData()), static_cast<std::size_t>(data.size())};
}

UpgradeNotice replyFaultNotice(const protocol::ReplyError &error)
{
    return {UpgradeNotice::Kind::ReplyFault, {}, {}, error};
}

} // namespace

UpgradeSequence::UpgradeSequence(UpgradePolicy &policy, QObject *parent)
    : QObject(parent)
    , m_policy(&policy)
    , m_session(new config::ModuleSession(this))
    , m_sequenceTimer(new QTimer(this))
    , m_watchdog(new QTimer(this))
    , m_httpTest(new HttpBootTest(this))
    , m_upload(&m_session->upload())
{
    // The upgrader knows the module's type and version and nothing else: any other variable in
    // a reply is one it does not know.
    m_session->setReplyReader(config::ModuleSession::catalogueReader(protocol::Catalogue::VersionReply));
    m_sequenceTimer->setSingleShot(false);
    m_watchdog->setSingleShot(true);
    connect(m_sequenceTimer, &QTimer::timeout, this, &UpgradeSequence::SequenceTimerTimer);
    connect(m_watchdog, &QTimer::timeout, this, &UpgradeSequence::watchdogExpired);
    connect(m_session, &config::ModuleSession::connected, this, &UpgradeSequence::ClientSocketConnect);
    connect(m_session, &config::ModuleSession::webLoadReceived, this, &UpgradeSequence::ClientSocketRead);
    connect(m_session, &config::ModuleSession::unmatchedReply, this, &UpgradeSequence::strayReply);
    connect(m_session, &config::ModuleSession::disconnected, this, &UpgradeSequence::ClientSocketDisconnect);
    connect(m_session, &config::ModuleSession::connectionFailed, this, &UpgradeSequence::ClientSocketError);
    connect(m_upload, &webload::WebUploadSession::statusChanged, this, &UpgradeSequence::moduleStatus);
    connect(m_upload, &webload::WebUploadSession::progressChanged, this, &UpgradeSequence::progressChanged);
    connect(m_upload, &webload::WebUploadSession::finished, this, &UpgradeSequence::uploadFinished);
    connect(m_httpTest, &HttpBootTest::panelText, this, &UpgradeSequence::httpStatus);
    connect(m_httpTest, &HttpBootTest::finished, this, &UpgradeSequence::httpTestFinished);
}

UpgradeSequence::~UpgradeSequence()
{
    m_running = false;
    m_session->disconnect(this);
    m_upload->disconnect(this);
    m_upload->cancel();
}

void UpgradeSequence::setPorts(const ModulePorts &ports)
{
    m_ports = ports;
    // The boot test keeps its own port. The other two are looked up at each connect and again in
    // ClientSocketRead(), so changing them during a run could misroute the blocks of an open
    // connection.
    m_httpTest->setPort(ports.http);
}

void UpgradeSequence::start(const QString &address, std::optional<BootFile> bootFile,
                            std::optional<protocol::Bytes> webFile)
{
    if (m_running || (!bootFile && !webFile))
        return;
    start(address, makeUpgradeImages(std::move(bootFile), std::move(webFile)));
}

void UpgradeSequence::start(const QString &address, std::shared_ptr<const UpgradeImages> images)
{
    if (m_running || !images || (!images->boot && !images->web))
        return;
    m_policy->warnBeforeStart();
    if (m_running)
        return;
    m_address = address;
    m_images = std::move(images);
    m_running = true;
    m_stopRequested = false;
    m_outcome = {};
    Q_EMIT started();
    Q_EMIT progressChanged(0);
    nextStep(m_images->boot ? UpgradeState::CheckVersionFirst : UpgradeState::UploadWebFile);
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

// During the flash wait a tick only counts down. Starting from 15, fifteen ticks report 14 to 0;
// the sixteenth finds 0, stops the timer and connects, about 16 s after the wait began with ticks
// of 1000 ms.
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
        ConnectTo(config::Port::Main);
        break;
    case UpgradeState::UploadBootFile:
    case UpgradeState::UploadWebFile:
        ConnectTo(config::Port::WebLoad);
        break;
    case UpgradeState::TestBootFile:
        runTestBootFile();
        break;
    case UpgradeState::ActivateBootFile:
        break;
    }
}

// Each connection is made for one port and read as that port's traffic: the main port's
// packets go to the replies of its requests, the upload port's blocks to the upload.
void UpgradeSequence::ConnectTo(config::Port port)
{
    if (!netclient::dottedIPv4(m_address)) {
        Q_EMIT linkChanged(LinkState::InvalidAddress);
        fail(invalidAddressText(m_address));
        return;
    }
    Q_EMIT linkChanged(LinkState::Connecting);
    if (m_session->isConnected())
        return;
    m_sawType = m_sawVersion = false;
    m_versionReply.clear();
    m_versionReplyLost.clear();
    m_linkUp = false;
    armWatchdog();
    // While a rebooting module is polled, no attempt outlasts the time left for it.
    if (m_state == UpgradeState::WaitFlashing && m_rebootTimeoutMs > 0)
        m_watchdog->start(
            static_cast<int>(std::clamp<qint64>(m_rebootTimeoutMs - m_sinceReset.elapsed(), 1, m_stepTimeoutMs)));
    m_session->readAs(port);
    m_connecting = true;
    m_session->open(m_address, port, port == config::Port::Main ? m_ports.main : m_ports.webLoad);
}

void UpgradeSequence::ClientSocketConnect()
{
    m_connecting = false;
    Q_EMIT linkChanged(LinkState::Connected);
    if (!m_running) {
        m_session->close();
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
    startUpload(m_images->bootRecord);
}

void UpgradeSequence::connectedActivateBootFile()
{
    report(UpgradeEventKind::ActivationStarted);
    if (!m_running)
        return;
    m_outcome.activationSent = true;
    m_session->send(config::Port::WebLoad,
                    protocol::ActivateRequest(static_cast<std::uint32_t>(m_images->boot->content.size())));
    m_session->close();
}

// The reset is an action: nothing the module sends back answers it.
void UpgradeSequence::connectedResetProcessor()
{
    report(UpgradeEventKind::ResetStarted);
    if (!m_running)
        return;
    m_outcome.resetSent = true;
    m_session->request(protocol::ResetRequest());
    m_session->close();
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
    startUpload(m_images->web);
}

// From here the read's own reply bounds the wait for the module.
void UpgradeSequence::sendVersionRead()
{
    m_watchdog->stop();
    config::ModuleReply *reply = m_session->request(protocol::VersionReadRequest());
    reply->setTimeout(m_stepTimeoutMs);
    m_versionReply = reply;
    connect(reply, &config::ModuleReply::finished, this, [this, reply] { versionReplyFinished(*reply); });
}

bool UpgradeSequence::readsVersion() const
{
    return m_state == UpgradeState::CheckVersionFirst || m_state == UpgradeState::WaitFlashing;
}

// A reply that answered the read ends the connection once it is walked, and the disconnect
// step checks what it held; one that could not be read to its end and lacks the type or the
// version ends the run in its own words. An end of the connection under the read is the
// disconnect step's to tell.
void UpgradeSequence::versionReplyFinished(const config::ModuleReply &reply)
{
    if (!m_running || &reply != m_versionReply || !readsVersion())
        return;
    using Error = config::ModuleReply::Error;
    switch (reply.error()) {
    case Error::StreamCut:
        m_versionReplyLost = reply.errorString();
        return;
    case Error::ConnectionLost:
        return;
    case Error::Timeout:
        noAnswer();
        return;
    case Error::NotConnected:
        fail(reply.errorString(), true);
        return;
    case Error::NoError:
    case Error::UnknownVariable:
    case Error::ItemCut:
        break;
    }
    DecodeVersionReply(*reply.reply());
    if (reply.error() == Error::UnknownVariable) {
        if (const auto fault = protocol::replyErrorOf(reply.reply()->stop, reply.reply()->stopId))
            m_policy->tell(replyFaultNotice(*fault));
        if (!m_running)
            return;
    }
    if (versionReadComplete())
        m_session->close();
    else
        fail(reply.errorString(), true);
}

// The module's type and version come from one reply: the connection closes (and the check
// runs) only once the whole reply has been walked, so a reply that names the version before
// the type is never checked against a type left over from an earlier read.
void UpgradeSequence::DecodeVersionReply(const config::MainPortReply &reply)
{
    protocol::ItemReader reader(bytesOf(reply.data), protocol::Catalogue::VersionReply);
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
}

// A packet that answers no read: one that names a variable the upgrader does not know is
// told, as any reply of the module's would be.
void UpgradeSequence::strayReply(const config::MainPortReply &reply)
{
    if (!m_running || !readsVersion())
        return;
    const auto fault = protocol::replyErrorOf(reply.stop, reply.stopId);
    if (fault && fault->code == protocol::ReplyError::Code::UnknownVariable)
        m_policy->tell(replyFaultNotice(*fault));
}

QString UpgradeSequence::versionReadFailure(const QString &otherwise) const
{
    return m_versionReplyLost.isEmpty() ? otherwise : m_versionReplyLost;
}

// From here the upload bounds each wait for the module's reply.
void UpgradeSequence::startUpload(std::shared_ptr<const protocol::Bytes> buffer)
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
        noAnswer();
    else if (result.outcome == webload::UploadOutcome::NotConnected)
        fail(webload::toString(result), true);
    else if (result.outcome == webload::UploadOutcome::TooLong)
        fail(webload::toString(result)); // nothing went out: the connection was fine
}

// A block read on the upload port; the session hands it to the upload itself, which bounds
// its own waits.
void UpgradeSequence::ClientSocketRead()
{
    if (m_running && !m_upload->isUploading())
        armWatchdog();
}

void UpgradeSequence::ClientSocketDisconnect()
{
    // The upload hears of it first, so that the disconnect step finds its outcome known.
    m_upload->connectionEnded();
    Q_EMIT linkChanged(LinkState::Disconnected);
    m_watchdog->stop();
    if (!m_running)
        return;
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
        fail(versionReadFailure(
            QStringLiteral("the module ended the connection without reporting its type and version")));
        return;
    }
    const BootFileVerdict verdict =
        judgeBootFile(*m_images->boot, m_readDeviceType, m_readDeviceVersion, m_skipCurrent, *m_policy);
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
    m_httpTest->start(m_address, m_images->bootReadBack);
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
    ConnectTo(config::Port::WebLoad);
}

// Reported when the connection ends after the request; no answer from the module is examined. The
// version read after the reset shows what it really runs.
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
        fail(versionReadFailure(QStringLiteral("the module ended the connection without reporting its new version")));
        return;
    }
    if (m_verifyNewVersion && m_readDeviceVersion != m_images->boot->FileFirmwareVersion) {
        m_outcome.versionMismatch = true;
        fail(QStringLiteral("came back at %1, expected %2")
                 .arg(qText(protocol::VersionText(m_readDeviceVersion)),
                      qText(protocol::VersionText(m_images->boot->FileFirmwareVersion))));
        return;
    }
    m_state = UpgradeState::UploadWebFile;
    m_known = {m_readDeviceType, m_readDeviceVersion};
    m_outcome.result = UpgradeResult::Upgraded;
    if (m_images->web)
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
    if (!m_images->boot)
        m_outcome.result = UpgradeResult::WebUploaded;
    succeed();
}

void UpgradeSequence::ClientSocketError(netclient::TcpError error)
{
    m_connecting = false;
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
    abandonAttempt();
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

void UpgradeSequence::watchdogExpired()
{
    if (!m_running)
        return;
    if (!pollAgain(QStringLiteral("no answer")))
        noAnswer();
}

void UpgradeSequence::noAnswer()
{
    fail(QStringLiteral("no answer from the module at %1 within %2 s").arg(m_address).arg(m_stepTimeoutMs / 1000.0),
         true);
}

// An attempt still pending is ended without a word from it: no connection comes up behind it.
void UpgradeSequence::abandonAttempt()
{
    if (m_connecting) {
        m_session->cancel();
        m_connecting = false;
    }
}

bool UpgradeSequence::changeUnderWay() const
{
    switch (m_state) {
    case UpgradeState::UploadBootFile:
    case UpgradeState::ActivateBootFile:
    case UpgradeState::ResetProcessor:
    case UpgradeState::UploadWebFile:
        return m_session->isConnected();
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
    abandonAttempt();
    m_outcome.interrupted = true;
    fail(reason);
}

// Starting a running timer restarts it, so the limit counts from the last sign of the module: with
// 10000 ms, a block arriving at 9 s moves the expiry to 19 s.
void UpgradeSequence::armWatchdog()
{
    m_watchdog->start(m_stepTimeoutMs);
}

void UpgradeSequence::stopTimers()
{
    m_sequenceTimer->stop();
    m_watchdog->stop();
}

// The caller sets m_outcome.result first, as its default is Failed. m_running is cleared before
// finished() goes out, so a slot connected to it finds the sequence idle.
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
    m_session->close();
    if (connectionFailed)
        Q_EMIT linkChanged(LinkState::Failed);
    m_upload->cancel();
    m_outcome.result = UpgradeResult::Failed;
    m_outcome.step = step;
    m_outcome.reason = reason;
    Q_EMIT finished(m_outcome);
}

} // namespace tarn::flasher
