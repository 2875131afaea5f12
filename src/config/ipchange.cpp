/*
 * Scans for modules, gives one a new IP address by datagram, and runs the whole sequence
 * unattended for scripts. IpChange uses one session for scans and changes: m_exchange tells which
 * kind is running, m_change how far a change has come. Work that finds the session busy is noted
 * and started from exchangeEnded(). A device and a network adapter must be chosen before change().
 * ScriptedIpChange drives an IpChange through its signals: prepare() must succeed before start(),
 * which leads through scan, change and second scan to one finished() signal.
 */
#include "ipchange.h"

#include "protocol/requests.h"

#include <QRegularExpression>

#include <algorithm>
#include <utility>

namespace tarn::config {

namespace {

// The change's answers are read until the line has been quiet this long (ms).
constexpr int ChangeQuietTimeMs = 100;
// A scripted change waits this much longer than a scan (ms): the ping check's second, and the
// datagram's answers, with room to spare.
constexpr int ChangeMarginMs = 4000;

// The constructor copies the bytes, so the result may outlive `bytes`.
QByteArray asQByteArray(const protocol::Bytes &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

} // namespace

QString toString(ChangeStart start)
{
    switch (start) {
    case ChangeStart::Started:
        return QStringLiteral("Change started");
    case ChangeStart::OutOfRange:
        return QStringLiteral("Each number of the new address must lie between 0 and 255");
    case ChangeStart::NoDevice:
        return QStringLiteral("No module chosen for the change");
    case ChangeStart::NoNetBoard:
        return QStringLiteral("No network adapter chosen for the change");
    case ChangeStart::Busy:
        return QStringLiteral("A change is already under way");
    }
    return {};
}

// The first separator is captured and \1 demands the same one again, so "00-1A-2B-3C-4D-5E" passes
// and a mix of '-' and ':' gives no value. Each pair then starts at three times its index: byte 2
// is read from position 6.
std::optional<protocol::MacBytes> macFromText(const QString &text)
{
    static const QRegularExpression mac(QStringLiteral("^[0-9A-Fa-f]{2}([-:])[0-9A-Fa-f]{2}(\\1[0-9A-Fa-f]{2}){4}$"));
    if (!mac.match(text).hasMatch())
        return std::nullopt;
    protocol::MacBytes bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(text.mid(static_cast<qsizetype>(i) * 3, 2).toUInt(nullptr, 16));
    return bytes;
}

IpChange::IpChange(NetBoardSource netBoards, QObject *parent)
    : QObject(parent)
    , m_source(std::move(netBoards))
    , m_session(discovery::deviceScanSettings())
{
    connect(&m_session, &discovery::ScanSession::packetReceived, this, &IpChange::decodeReply);
    connect(&m_session, &discovery::ScanSession::finished, this, &IpChange::exchangeEnded);
    connect(&m_pinger, &netclient::Pinger::finished, this, &IpChange::pingAnswered);
}

IpChange::~IpChange() = default;

void IpChange::setDestination(const QHostAddress &address, quint16 port)
{
    m_session.setDestination(address, port);
}

// Takes a snapshot: netBoardNamed() and netBoardFor() search the list as last read here, which is
// empty until the first call or when no source was given.
void IpChange::readNetBoards()
{
    m_netBoards = m_source ? m_source() : std::vector<TNetBoard>{};
}

std::optional<TNetBoard> IpChange::netBoardNamed(const QString &description) const
{
    const auto found = std::find_if(m_netBoards.begin(), m_netBoards.end(),
                                    [&](const TNetBoard &board) { return board.Description == description; });
    return found == m_netBoards.end() ? std::nullopt : std::optional(*found);
}

// Tries the name, then a sole adapter, then the subnet. A name that is not found is refused at
// once and never replaced by a guess.
protocol::Result<TNetBoard, NetBoardRefusal> IpChange::netBoardFor(const QString &named,
                                                                   const std::optional<QHostAddress> &newAddress) const
{
    if (!named.isEmpty()) {
        if (const auto board = netBoardNamed(named))
            return *board;
        return NetBoardRefusal{NetBoardRefusal::Kind::NotFound, named, 0};
    }
    // A sole adapter is taken even if the new address lies outside its network;
    // ScriptedIpChange::prepare() checks the address against the mask itself.
    if (m_netBoards.size() == 1)
        return m_netBoards.front();
    if (!newAddress)
        return NetBoardRefusal{NetBoardRefusal::Kind::Ambiguous, {}, m_netBoards.size()};
    std::vector<TNetBoard> holding;
    for (const TNetBoard &board : m_netBoards) {
        const quint32 mask = QHostAddress(board.SubnetMask).toIPv4Address();
        if ((QHostAddress(board.IPAddress).toIPv4Address() & mask) == (newAddress->toIPv4Address() & mask))
            holding.push_back(board);
    }
    if (holding.size() == 1)
        return holding.front();
    // The count tells how many adapters are left to choose from: those that match, or the whole
    // list when none does.
    return NetBoardRefusal{NetBoardRefusal::Kind::Ambiguous, {}, holding.empty() ? m_netBoards.size() : holding.size()};
}

// Calls made while the session is busy merge into one further scan, started by exchangeEnded().
void IpChange::scan()
{
    if (m_session.isRunning()) {
        m_scanWanted = true;
        return;
    }
    startScan();
}

void IpChange::startScan()
{
    m_scanWanted = false;
    m_devices.clear();
    Q_EMIT scanStarted();
    if (m_session.start())
        m_exchange = Exchange::Scan;
}

// Returns the first match. Answers to a change are appended to the same list, so until another
// scan clears it, a module that moved is still found under its old address.
std::optional<discovery::TKorvanDevice> IpChange::deviceWithMac(const protocol::MacBytes &mac) const
{
    const auto found = std::find_if(m_devices.begin(), m_devices.end(),
                                    [&](const discovery::TKorvanDevice &device) { return device.MACBytes == mac; });
    return found == m_devices.end() ? std::nullopt : std::optional(*found);
}

// Answers to a change are decoded like scan replies: a module that took its new address shows
// itself there.
void IpChange::decodeReply(const QByteArray &packetData, const QString &sourceAddress)
{
    // Held in a local variable because the string view below points into its bytes.
    const QByteArray source = sourceAddress.toLatin1();
    discovery::DeviceReply reply =
        discovery::DecodeDeviceReply(protocol::ByteView(reinterpret_cast<const std::uint8_t *>(packetData.constData()),
                                                        static_cast<std::size_t>(packetData.size())),
                                     std::string_view(source.constData(), static_cast<std::size_t>(source.size())));
    // Walks the reply's own rows, not m_devices, so a receiver of deviceFound that starts a scan
    // and clears the list does not disturb the loop. Rows are reported even when the reply also
    // carries an error.
    for (const discovery::TKorvanDevice &device : reply.rows) {
        m_devices.push_back(device);
        Q_EMIT deviceFound(device);
    }
    if (reply.error)
        Q_EMIT replyError(*reply.error);
}

// The adapter's first three numbers are proposed, or zeros when none is chosen. Its last number is
// left out, since all four would be the adapter's own address.
QStringList IpChange::proposedAddressParts() const
{
    const protocol::Ipv4Bytes proposed = m_netBoard ? m_netBoard->IPBytes : protocol::Ipv4Bytes{};
    return {QString::number(proposed[0]), QString::number(proposed[1]), QString::number(proposed[2]), unsetPart()};
}

// Nothing is stored until every check has passed, so a refused call leaves the object as it was. A
// text that cannot be converted comes back as an error, the other refusals as values; Started
// means only that the address check has begun.
protocol::Converted<ChangeStart> IpChange::change(const QString &newAddress)
{
    if (m_change != ChangeStep::None)
        return ChangeStart::Busy;
    const protocol::Converted<std::optional<protocol::Ipv4Bytes>> bytes =
        protocol::IPTextToBytes(newAddress.toStdString());
    if (!bytes.ok())
        return bytes.error();
    if (!bytes.value())
        return ChangeStart::OutOfRange;
    if (!m_device)
        return ChangeStart::NoDevice;
    if (!m_netBoard)
        return ChangeStart::NoNetBoard;
    // The target is copied here, so choosing another device or adapter during the ping or the
    // question does not redirect this change.
    m_newAddress = newAddress;
    m_newBytes = *bytes.value();
    m_mac = m_device->MACBytes;
    m_mask = m_netBoard->MaskBytes;
    // Set before the ping because pingAnswered() ignores answers in any other step. A ping that
    // cannot start is treated as an unused address, and the change goes on.
    m_change = ChangeStep::Ping;
    // The answer always comes from the event loop, after change() has returned.
    if (!m_pinger.ping(newAddress))
        QMetaObject::invokeMethod(
            this, [this] { pingAnswered(false); }, Qt::QueuedConnection);
    return ChangeStart::Started;
}

void IpChange::pingAnswered(bool used)
{
    if (m_change != ChangeStep::Ping)
        return;
    // The step is set before the signal so that a receiver may call answerAddressUsed() from its
    // slot, as ScriptedIpChange does. Until an answer comes, further changes are refused as Busy.
    if (used) {
        m_change = ChangeStep::Question;
        Q_EMIT addressUsed(m_newAddress);
        return;
    }
    sendChange();
}

void IpChange::answerAddressUsed(bool changeAnyway)
{
    // Only the first answer counts; a repeated one finds another step and does nothing.
    if (m_change != ChangeStep::Question)
        return;
    if (changeAnyway)
        sendChange();
    else
        endChange(ChangeResult::Declined);
}

// The datagram goes out once the session is free; its answers are read like scan replies.
void IpChange::sendChange()
{
    // exchangeEnded() calls this method again once the running exchange is over.
    if (m_session.isRunning()) {
        m_change = ChangeStep::Waiting;
        return;
    }
    m_change = ChangeStep::Sending;
    const protocol::Bytes request = protocol::ChangeIpRequest(m_mac, m_newBytes, m_mask);
    if (!m_session.start(discovery::ScanSettings{asQByteArray(request), ChangeQuietTimeMs})) {
        endChange(ChangeResult::Failed);
        return;
    }
    m_exchange = Exchange::Change;
}

void IpChange::exchangeEnded()
{
    // Cleared before any signal, because a receiver may start the next exchange and its mark must
    // not be overwritten. The error text is copied early for the same reason.
    const Exchange ended = std::exchange(m_exchange, Exchange::None);
    const QString error = m_session.errorString();
    // This signal goes out before scanFinished and changeFinished: ScriptedIpChange records the
    // error here and reads it when the scan ends.
    if (!error.isEmpty())
        Q_EMIT exchangeFailed(error);
    // A change that never left does not count as sent.
    if (ended == Exchange::Change)
        endChange(error.isEmpty() ? ChangeResult::Sent : ChangeResult::Failed);
    else if (ended == Exchange::Scan)
        Q_EMIT scanFinished();
    // A receiver may have started the next exchange itself.
    if (m_session.isRunning())
        return;
    // A waiting change goes ahead of a wanted scan. The scan keeps its flag and follows when the
    // change's own exchange ends.
    if (m_change == ChangeStep::Waiting)
        sendChange();
    else if (m_scanWanted)
        startScan();
}

void IpChange::endChange(ChangeResult result)
{
    // Reset before the signal, so that a receiver may begin another change from its slot.
    m_change = ChangeStep::None;
    Q_EMIT changeFinished(result);
}

// Only a reference to `change` is kept, so it must outlive this object. The error handlers just
// record; the stage handlers decide how the run ends.
ScriptedIpChange::ScriptedIpChange(IpChange &change, QObject *parent)
    : QObject(parent)
    , m_change(change)
{
    m_wait.setSingleShot(true);
    connect(&m_wait, &QTimer::timeout, this, &ScriptedIpChange::waitEnded);
    connect(&m_change, &IpChange::scanFinished, this, &ScriptedIpChange::scanEnded);
    connect(&m_change, &IpChange::changeFinished, this, &ScriptedIpChange::changeEnded);
    connect(&m_change, &IpChange::exchangeFailed, this,
            [this](const QString &error) { m_outcome.exchangeError = error; });
    connect(&m_change, &IpChange::replyError, this, [this](const protocol::ReplyError &error) {
        m_outcome.replyError = QString::fromStdString(protocol::toString(error));
    });
    // With no answer function set, the result is false and an address in use declines the change.
    connect(&m_change, &IpChange::addressUsed, this, [this](const QString &address) {
        m_change.answerAddressUsed(m_answerAddressUsed && m_answerAddressUsed(address));
    });
}

std::optional<ScriptedChangeRefusal> ScriptedIpChange::prepare(const protocol::MacBytes &mac, const QString &newAddress,
                                                               const QString &netBoardName)
{
    m_mac = mac;
    m_newAddress = newAddress;
    m_change.readNetBoards();
    const auto board = m_change.netBoardFor(netBoardName, QHostAddress(newAddress));
    if (!board)
        return ScriptedChangeRefusal{board.error(), std::nullopt, {}};
    // The change carries the adapter's mask: the module must be a host of that network.
    const auto bytes = protocol::DottedAddressBytes(newAddress.toStdString());
    // An address that does not parse skips this check and is left for change() to judge after the
    // scan.
    if (bytes.ok() && bytes.value()) {
        if (const auto fault = protocol::ModuleAddressFault(*bytes.value(), board->MaskBytes))
            return ScriptedChangeRefusal{std::nullopt, fault, *board};
    }
    m_change.chooseNetBoard(*board);
    // Clears the errors of an earlier run; a leftover exchangeError would make afterScan() report
    // a failed scan.
    m_outcome = ScriptedChangeOutcome{};
    m_outcome.netBoard = *board;
    return std::nullopt;
}

void ScriptedIpChange::start()
{
    m_stage = Stage::Scan;
    m_wait.start(m_scanMs);
    m_change.scan();
}

// Scans started by others on the same IpChange end here too; outside the two scan stages they are
// ignored.
void ScriptedIpChange::scanEnded()
{
    if (m_stage == Stage::Scan)
        afterScan();
    else if (m_stage == Stage::Rescan)
        afterRescan();
}

// A scan that did not end in time is given up; so is a change whose datagram has not gone out.
// A scan after the change shows what it found so far.
void ScriptedIpChange::waitEnded()
{
    // finish() sets the stage to Idle, so a scanFinished or changeFinished arriving after the time
    // ran out has no effect.
    if (m_stage == Stage::Scan)
        finish(ScriptedChangeOutcome::End::ScanFailed);
    else if (m_stage == Stage::Change)
        finish(ScriptedChangeOutcome::End::NotSent);
    else if (m_stage == Stage::Rescan)
        afterRescan();
}

void ScriptedIpChange::afterScan()
{
    m_wait.stop();
    if (!m_outcome.exchangeError.isEmpty()) {
        finish(ScriptedChangeOutcome::End::ScanFailed);
        return;
    }
    m_outcome.found = m_change.deviceWithMac(m_mac);
    if (!m_outcome.found) {
        finish(ScriptedChangeOutcome::End::NotFound);
        return;
    }
    m_change.chooseDevice(*m_outcome.found);
    m_stage = Stage::Change;
    const protocol::Converted<ChangeStart> started = m_change.change(m_newAddress);
    // Two kinds of refusal meet here: a text that could not be converted, and a value other than
    // Started, such as Busy while another change is under way.
    if (!started.ok() || *started != ChangeStart::Started) {
        m_outcome.startRefusal = started.ok() ? toString(*started) : QStringLiteral("bad address");
        finish(ScriptedChangeOutcome::End::NotStarted);
        return;
    }
    // With a scan time of 3000 ms this waits 7000 ms, leaving time for a scan that still holds the
    // session.
    m_wait.start(m_scanMs + ChangeMarginMs);
}

void ScriptedIpChange::changeEnded(ChangeResult result)
{
    if (m_stage != Stage::Change)
        return;
    m_wait.stop();
    if (result == ChangeResult::Declined) {
        finish(ScriptedChangeOutcome::End::Declined);
        return;
    }
    // Sent says only that the datagram left without a session error. Whether the module took the
    // address is found by the second scan.
    if (result != ChangeResult::Sent) {
        finish(ScriptedChangeOutcome::End::NotSent);
        return;
    }
    // The module takes the address at once, unless a TCP connection to it is open.
    m_stage = Stage::Rescan;
    m_wait.start(m_scanMs);
    m_change.scan();
}

void ScriptedIpChange::afterRescan()
{
    m_wait.stop();
    // The second scan emptied the list when it started, so a match here is a fresh answer and not
    // the row from before the change. The addresses are compared as text.
    m_outcome.moved = m_change.deviceWithMac(m_mac);
    if (!m_outcome.moved)
        finish(ScriptedChangeOutcome::End::Gone);
    else if (QString::fromStdString(m_outcome.moved->IPAddress) != m_newAddress)
        finish(ScriptedChangeOutcome::End::Kept);
    else
        finish(ScriptedChangeOutcome::End::Answered);
}

void ScriptedIpChange::finish(ScriptedChangeOutcome::End end)
{
    // Idle comes first, so that signals still under way are ignored once the outcome is reported.
    m_stage = Stage::Idle;
    m_outcome.end = end;
    Q_EMIT finished(m_outcome);
}

} // namespace tarn::config
