#pragma once

#include "tnetboard.h"

#include "discovery/scanreply.h"
#include "discovery/scansession.h"
#include "netclient/pinger.h"
#include "protocol/conversionerror.h"
#include "protocol/result.h"

#include <QHostAddress>
#include <QObject>
#include <QString>
#include <QStringList>

#include <cstddef>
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
// Without a window: readNetBoards(); scan() and wait for scanFinished(); chooseDevice() with
// deviceWithMac(), chooseNetBoard() with netBoardFor(); change(); answer
// addressUsed() with answerAddressUsed() as the script's option says; changeFinished() ends it,
// and a further scan() shows where the module now answers.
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
    // Milliseconds the ping check waits for an echo reply.
    void setPingTimeout(int milliseconds) { m_pinger.setTimeout(milliseconds); }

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

} // namespace tarn::config
