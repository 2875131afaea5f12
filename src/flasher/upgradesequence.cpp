#include "upgradesequence.h"

#include "bootfilecheck.h"

#include "common/messageboxes.h"
#include "protocol/device.h"
#include "protocol/packetreassembler.h"
#include "protocol/requests.h"
#include "protocol/texts.h"
#include "protocol/variables.h"
#include "webload/webuploadsession.h"

#include <QLoggingCategory>
#include <QTimer>

#include <variant>

Q_LOGGING_CATEGORY(lcSequence, "tarn.flasher")

namespace tarn::flasher {

namespace {

QString qText(const std::string &text)
{
    return QString::fromStdString(text);
}

common::MessageIcon iconOf(MessageIcon icon)
{
    return icon == MessageIcon::Error ? common::MessageIcon::Error : common::MessageIcon::Warning;
}

QByteArray expectedRecordContent(const BootFile &file)
{
    QByteArray content("\x55\xAA", 2);
    content.append(reinterpret_cast<const char *>(file.content.data()), static_cast<qsizetype>(file.content.size()));
    return content;
}

const QString ErrorOfConnection = QStringLiteral("TCP - Error of connection");

} // namespace

UpgradeSequence::UpgradeSequence(common::MessageBoxes &boxes, QObject *parent)
    : QObject(parent)
    , m_boxes(boxes)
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
    connect(m_httpTest, &HttpBootTest::panelText, this, &UpgradeSequence::httpPanelText);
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
    m_address = address;
    m_bootFile = std::move(bootFile);
    m_webFile = std::move(webFile);
    m_running = true;
    m_skipped = m_versionMismatch = false;
    Q_EMIT progressChanged(0);
    nextStep(m_bootFile ? UpgradeState::CheckVersionFirst : UpgradeState::UploadWebFile);
}

void UpgradeSequence::nextStep(UpgradeState state, int intervalMs)
{
    m_state = state;
    m_sequenceTimer->setInterval(intervalMs);
    m_sequenceTimer->start();
}

void UpgradeSequence::SequenceTimerTimer()
{
    if (m_state == UpgradeState::WaitFlashing && m_flashWaitSeconds > 0) {
        --m_flashWaitSeconds;
        Q_EMIT lastMemoLineReplaced(QStringLiteral("Waiting %1s - flashing").arg(m_flashWaitSeconds));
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
    const protocol::Converted<bool> dotted = protocol::IsDottedAddress(m_address.toStdString());
    if (!dotted.ok() || !*dotted) {
        Q_EMIT tcpPanelText(QStringLiteral("TCP - Invalid IP Address !"));
        fail(QStringLiteral("'%1' is not a valid IP address").arg(m_address));
        return;
    }
    Q_EMIT tcpPanelText(QStringLiteral("TCP - Connecting..."));
    if (m_client->isActive() || m_client->isConnecting())
        return;
    m_sawType = m_sawVersion = false;
    m_reassembler->discardPartialPacket();
    armWatchdog();
    m_client->open(m_address, port);
}

void UpgradeSequence::ClientSocketConnect()
{
    Q_EMIT tcpPanelText(QStringLiteral("TCP - Connected"));
    if (!m_running) {
        m_client->close();
        return;
    }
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
    Q_EMIT memoLine(QStringLiteral("Check version firmware"));
    sendVersionRead();
}

void UpgradeSequence::connectedUploadBootFile()
{
    Q_EMIT memoLine(QStringLiteral("Uploading boot file"));
    startUpload(BootRecord(*m_bootFile));
}

void UpgradeSequence::connectedActivateBootFile()
{
    Q_EMIT memoLine(QStringLiteral("Activating boot file"));
    m_client->send(protocol::ActivateRequest(static_cast<std::uint32_t>(m_bootFile->content.size())));
    m_client->close();
}

void UpgradeSequence::connectedResetProcessor()
{
    Q_EMIT memoLine(QStringLiteral("Reseting processor"));
    m_client->send(protocol::ResetRequest());
    m_client->close();
}

void UpgradeSequence::connectedWaitFlashing()
{
    Q_EMIT memoLine(QStringLiteral("Check version firmware"));
    sendVersionRead();
}

void UpgradeSequence::connectedUploadWebFile()
{
    Q_EMIT memoLine(QStringLiteral("Uploading web file"));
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
             ErrorOfConnection);
    else if (result.outcome == webload::UploadOutcome::NotConnected)
        fail(webload::toString(result), ErrorOfConnection);
    else if (result.outcome == webload::UploadOutcome::TooLong)
        fail(webload::toString(result), {}); // nothing went out: the connection was fine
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
            Q_EMIT oldVersionText(qText(protocol::VersionText(value)));
        }
    }
    if (reader.stop() == protocol::ItemReader::Stop::UnknownVariable)
        m_boxes.inform(nullptr, QString::fromLatin1(protocol::PacketErrorCaption),
                       QString::fromLatin1(protocol::UnknownVariableText), common::MessageIcon::None);
    if (m_sawVersion)
        m_client->close();
}

void UpgradeSequence::ClientSocketDisconnect()
{
    Q_EMIT tcpPanelText(QStringLiteral("TCP - Disconnected"));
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
        fail(QStringLiteral("the module ended the connection without reporting its type and version"));
        return;
    }
    const DeviceCheck check = CheckFileForDevice(*m_bootFile, m_readDeviceType, m_readDeviceVersion, m_autoMode);
    bool accepted = std::holds_alternative<AcceptBootFile>(check);
    if (const auto *rejection = std::get_if<BootFileRejection>(&check)) {
        m_boxes.inform(nullptr, qText(rejection->caption), qText(rejection->message), iconOf(rejection->icon));
        if (m_running)
            fail(qText(rejection->message));
        return;
    }
    if (std::holds_alternative<AskDowngrade>(check))
        accepted = m_boxes.askYesNo(nullptr, QString::fromLatin1(AskDowngrade::caption),
                                    QString::fromLatin1(AskDowngrade::question), iconOf(AskDowngrade::icon));
    if (!m_running)
        return;
    if (!accepted) {
        fail(QStringLiteral("the downgrade was refused"));
        return;
    }
    if (m_skipCurrent && m_readDeviceVersion == m_bootFile->FileFirmwareVersion) {
        Q_EMIT memoLine(
            QStringLiteral("Already at version %1: skipped").arg(qText(protocol::VersionText(m_readDeviceVersion))));
        m_skipped = true;
        succeed();
        return;
    }
    nextStep(UpgradeState::UploadBootFile);
}

void UpgradeSequence::disconnectedUploadBootFile()
{
    if (!uploadComplete()) {
        Q_EMIT memoLine(QStringLiteral("Boot file upload ended before its last block"));
        fail(QStringLiteral("the boot file upload ended before its last block"));
        return;
    }
    Q_EMIT memoLine(QStringLiteral("Boot file uploaded"));
    nextStep(UpgradeState::TestBootFile);
}

void UpgradeSequence::runTestBootFile()
{
    Q_EMIT memoLine(QStringLiteral("Boot file test with HTTP"));
    m_httpTest->start(m_address, expectedRecordContent(*m_bootFile));
}

void UpgradeSequence::httpTestFinished(HttpTestResult result)
{
    if (!m_running || m_state != UpgradeState::TestBootFile)
        return;
    if (result == HttpTestResult::ConnectionFailed)
        m_boxes.inform(nullptr, QStringLiteral("TarnFlasher"), QStringLiteral("Connection Failed"),
                       common::MessageIcon::None);
    if (result != HttpTestResult::Match) {
        Q_EMIT memoLine(QStringLiteral("Test => ERROR"));
        fail(QStringLiteral("boot file test: %1").arg(toString(result)));
        return;
    }
    Q_EMIT memoLine(QStringLiteral("Test => OK"));
    m_state = UpgradeState::ActivateBootFile;
    ConnectTo(m_ports.webLoad);
}

void UpgradeSequence::disconnectedActivateBootFile()
{
    Q_EMIT memoLine(QStringLiteral("Boot file activated"));
    nextStep(UpgradeState::ResetProcessor);
}

void UpgradeSequence::disconnectedResetProcessor()
{
    Q_EMIT memoLine(QStringLiteral("Processor reseted"));
    m_flashWaitSeconds = FlashWaitStart;
    nextStep(UpgradeState::WaitFlashing, FlashTickMs);
    Q_EMIT memoLine(QStringLiteral("Waiting %1s - flashing").arg(FlashWaitStart));
}

void UpgradeSequence::disconnectedWaitFlashing()
{
    if (!versionReadComplete()) {
        fail(QStringLiteral("the module ended the connection without reporting its new version"));
        return;
    }
    if (m_verifyNewVersion && m_readDeviceVersion != m_bootFile->FileFirmwareVersion) {
        m_versionMismatch = true;
        fail(QStringLiteral("came back at %1, expected %2")
                 .arg(qText(protocol::VersionText(m_readDeviceVersion)),
                      qText(protocol::VersionText(m_bootFile->FileFirmwareVersion))));
        return;
    }
    m_state = UpgradeState::UploadWebFile;
    m_known = {m_readDeviceType, m_readDeviceVersion};
    if (m_webFile)
        nextStep(UpgradeState::UploadWebFile);
    else
        succeed();
}

void UpgradeSequence::disconnectedUploadWebFile()
{
    if (!uploadComplete()) {
        Q_EMIT memoLine(QStringLiteral("Web file upload ended before its last block"));
        fail(QStringLiteral("the web file upload ended before its last block"));
        return;
    }
    Q_EMIT memoLine(QStringLiteral("Web pages uploaded"));
    succeed();
}

void UpgradeSequence::ClientSocketError(netclient::TcpError error)
{
    if (m_running)
        fail(QStringLiteral("connection to %1: %2").arg(m_address, netclient::toString(error)), ErrorOfConnection);
    else
        Q_EMIT tcpPanelText(ErrorOfConnection);
}

void UpgradeSequence::watchdogExpired()
{
    if (!m_running)
        return;
    fail(QStringLiteral("no answer from the module at %1 within %2 s").arg(m_address).arg(m_stepTimeoutMs / 1000.0),
         ErrorOfConnection);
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
    Q_EMIT finished(true);
}

// The run ends here whatever the state: closing the connection afterwards runs no further step.
// A panel text given here is shown after the close, so it is what the panel keeps.
void UpgradeSequence::fail(const QString &reason, const QString &panelText)
{
    qCInfo(lcSequence) << "upgrade failed:" << reason;
    m_running = false;
    stopTimers();
    m_client->close();
    if (!panelText.isEmpty())
        Q_EMIT tcpPanelText(panelText);
    m_upload->cancel();
    Q_EMIT failed(reason);
    Q_EMIT finished(false);
}

} // namespace tarn::flasher
