#pragma once

#include "tnetboard.h"

#include "discovery/scanreply.h"
#include "discovery/scansession.h"
#include "netclient/pinger.h"
#include "protocol/conversionerror.h"
#include "protocol/dottedaddress.h"
#include "protocol/result.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace tarn::config {

// Why change() did not start. Sending needs a module and an adapter chosen and a new address
// whose four numbers lie in 0 to 255; one change runs at a time.
enum class ChangeStart { Started, OutOfRange, NoDevice, NoNetBoard, Busy };
QString toString(ChangeStart start);

// How a started change ended.
enum class ChangeResult {
    Sent,     // the datagram went out and the answers have been read
    Declined, // the address answered the ping and the change was not confirmed
    Failed,   // the datagram could not be sent (exchangeFailed() said why)
};

// Why no adapter could be chosen for a change.
struct NetBoardRefusal {
    enum class Kind {
        NotFound,  // no adapter has `name`
        Ambiguous, // `candidates` adapters could be the module's (none at all counts too)
    };
    Kind kind = Kind::Ambiguous;
    QString name;
    std::size_t candidates = 0;
};

// Six bytes from a MAC text: two hexadecimal digits a byte, joined by "-" or ":"
// ("00-0A-1B-FF-00-01"). None for any other text.
std::optional<protocol::MacBytes> macFromText(const QString &text);

// A module's new IP address given by its MAC address, whatever network it is set for: the PC's
// adapters, a scan for the modules, the choice of one module and of the adapter on its network,
// a ping of the new address (is it taken?), and the change datagram to the limited broadcast
// with the adapter's mask. The easy-config dialog shows it page by page; a script runs the
// same steps without a window and answers the question with its own option.
//
// Scans and changes share one exchange on the discovery port and one reassembler: a scan asked
// for while another exchange runs follows it (the change first). What was chosen is kept here
// as a copy, so a scan that empties the list meanwhile cannot take it away.
//
// Without a window, ScriptedIpChange below runs these steps.
class IpChange : public QObject {
    Q_OBJECT
public:
    // The placeholder proposed for the last number: a change is not sent while it is there.
    static QString unsetPart() { return QStringLiteral("?"); }

    explicit IpChange(NetBoardSource netBoards = systemNetBoards, QObject *parent = nullptr);
    ~IpChange() override;

    // Where scans and changes go: the limited broadcast to port 7010 unless a test gives a
    // loopback address.
    void setDestination(const QHostAddress &address, quint16 port);

    // The PC's adapters, read anew from the source (each time the dialog is shown).
    void readNetBoards();
    const std::vector<TNetBoard> &netBoards() const { return m_netBoards; }
    // The adapter with this description (the interface's name), if there is one.
    std::optional<TNetBoard> netBoardNamed(const QString &description) const;
    // The adapter a change goes out of: the one named; else the only one; else, when the new
    // address is known before the adapter is chosen (a script), the only one whose network
    // holds it. The dialog asks for the new address after the adapter, whose first numbers it
    // proposes, so it passes none and lets the operator pick from its list when there are several.
    protocol::Result<TNetBoard, NetBoardRefusal> netBoardFor(const QString &named,
                                                             const std::optional<QHostAddress> &newAddress) const;

    // Starts a scan, from an empty list; while an exchange runs it follows that one.
    void scan();
    // The modules found since the last scan started, in the order their replies came.
    const std::vector<discovery::TKorvanDevice> &devices() const { return m_devices; }
    std::optional<discovery::TKorvanDevice> deviceWithMac(const protocol::MacBytes &mac) const;

    void chooseDevice(const discovery::TKorvanDevice &device) { m_device = device; }
    void chooseNetBoard(const TNetBoard &board) { m_netBoard = board; }
    const std::optional<discovery::TKorvanDevice> &chosenDevice() const { return m_device; }
    const std::optional<TNetBoard> &chosenNetBoard() const { return m_netBoard; }
    // The new address as first proposed: the chosen adapter's first three numbers and the
    // placeholder.
    QStringList proposedAddressParts() const;

    // Gives the chosen module `newAddress` (dotted text, kept as typed; an empty part counts
    // as 255) with the chosen adapter's mask. A part that is not a number is a conversion
    // error naming it. Once started: the ping check, then addressUsed() when something
    // answered, then the datagram, and changeFinished() in every case.
    protocol::Converted<ChangeStart> change(const QString &newAddress);
    // The answer to addressUsed(): true sends the change anyway.
    void answerAddressUsed(bool changeAnyway);
    const QString &newAddress() const { return m_newAddress; }

    bool isScanning() const { return m_exchange == Exchange::Scan; }
    // A scan or a change is under way.
    bool isBusy() const { return m_session.isRunning() || m_change != ChangeStep::None; }

Q_SIGNALS:
    // A scan starts: the list of modules is empty again.
    void scanStarted();
    // A module answered, to a scan or to a change.
    void deviceFound(const discovery::TKorvanDevice &device);
    // A reply the decoder stopped in; the modules decoded before it stay.
    void replyError(const tarn::protocol::ReplyError &error);
    void scanFinished();
    // The new address answered the ping: the change waits for answerAddressUsed().
    void addressUsed(const QString &address);
    void changeFinished(tarn::config::ChangeResult result);
    // An exchange could not send or listen (no route to the broadcast, say).
    void exchangeFailed(const QString &error);

private:
    // What the one exchange of the session is doing.
    enum class Exchange { None, Scan, Change };
    // Where a started change stands.
    enum class ChangeStep { None, Ping, Question, Waiting, Sending };

    void startScan();
    void decodeReply(const QByteArray &packetData, const QString &sourceAddress);
    void pingAnswered(bool used);
    void sendChange();
    void exchangeEnded();
    void endChange(ChangeResult result);

    NetBoardSource m_source;
    std::vector<TNetBoard> m_netBoards;
    std::vector<discovery::TKorvanDevice> m_devices;
    discovery::ScanSession m_session;
    netclient::Pinger m_pinger;
    Exchange m_exchange = Exchange::None;
    ChangeStep m_change = ChangeStep::None;
    bool m_scanWanted = false;
    std::optional<discovery::TKorvanDevice> m_device;
    std::optional<TNetBoard> m_netBoard;
    // The change under way: the address as typed and its bytes, and the records it was
    // started with, so that choosing again meanwhile cannot change what is sent.
    QString m_newAddress;
    protocol::Ipv4Bytes m_newBytes{};
    protocol::MacBytes m_mac{};
    protocol::Ipv4Bytes m_mask{};
};

// How a change run by ScriptedIpChange ended, and what it found on the way.
struct ScriptedChangeOutcome {
    enum class End {
        Answered,   // the module answers at its new address
        ScanFailed, // the first scan did not end in time or could not send (exchangeError)
        NotFound,   // no module with the MAC address answered (replyError: a reply it stopped in)
        NotStarted, // change() refused to start (startRefusal)
        Declined,   // the new address answered a ping, and the question was answered no
        NotSent,    // the change datagram did not go out in time (exchangeError)
        Gone,       // the module answers no more after the change
        Kept,       // it still answers at its old address (`moved`): a TCP connection holds it
    };
    End end = End::Answered;
    TNetBoard netBoard;                            // the adapter the change went out of
    std::optional<discovery::TKorvanDevice> found; // the module, as the first scan found it
    std::optional<discovery::TKorvanDevice> moved; // the module, as the scan after the change found it
    QString exchangeError;
    QString replyError;
    QString startRefusal;
};

// Why a scripted change cannot start: nothing is sent.
struct ScriptedChangeRefusal {
    std::optional<NetBoardRefusal> netBoard;         // no adapter could be chosen
    std::optional<protocol::AddressFault> maskFault; // the new address is no host of the adapter's network
    TNetBoard chosen;                                // the adapter, when the mask refused the address
};

// IpChange's steps run as a script runs them, without a window: the adapter for the new address
// (the one named, else the one whose network holds it), a scan, the module by its MAC address,
// the change with the adapter's mask, the question when the new address already answers (put to
// `answerAddressUsed`), and a scan that shows where the module now answers. Each wait is bounded.
class ScriptedIpChange : public QObject {
    Q_OBJECT
public:
    // The answer to "is the change sent although the address answers a ping?".
    using AddressUsedAnswer = std::function<bool(const QString &address)>;

    // Runs on `change`, whose destination and adapters a test may set.
    explicit ScriptedIpChange(IpChange &change, QObject *parent = nullptr);

    // Milliseconds each scan may last; the change (its ping and its answers) gets a few
    // seconds more.
    void setScanWait(int milliseconds) { m_scanMs = milliseconds; }
    void setAddressUsedAnswer(AddressUsedAnswer answer) { m_answerAddressUsed = std::move(answer); }

    // Reads the adapters and chooses the one for `newAddress` (dotted, checked as a module's
    // address): nothing is sent yet. A refusal says why no change can be sent.
    std::optional<ScriptedChangeRefusal> prepare(const protocol::MacBytes &mac, const QString &newAddress,
                                                 const QString &netBoardName);
    // Runs the steps after a prepare() that refused nothing; finished() ends it in every case.
    void start();

Q_SIGNALS:
    void finished(const tarn::config::ScriptedChangeOutcome &outcome);

private:
    enum class Stage { Idle, Scan, Change, Rescan };

    void scanEnded();
    void waitEnded();
    void afterScan();
    void changeEnded(ChangeResult result);
    void afterRescan();
    void finish(ScriptedChangeOutcome::End end);

    IpChange &m_change;
    QTimer m_wait;
    int m_scanMs = 1000;
    AddressUsedAnswer m_answerAddressUsed;
    Stage m_stage = Stage::Idle;
    protocol::MacBytes m_mac{};
    QString m_newAddress;
    ScriptedChangeOutcome m_outcome;
};

} // namespace tarn::config
