#pragma once

#include "tnetboard.h"

#include "discovery/scanreply.h"
#include "discovery/scansession.h"
#include "netclient/pinger.h"

#include <QDialog>

#include <memory>
#include <optional>

class QGroupBox;

namespace Ui {
class TFormChangeIPAdd;
}

namespace tarn::common {
class MessageBoxes;
}

namespace tarn::config {

class TIPForm;

// The "IP Address easy config" dialog: pick a module found by a scan, pick the PC's adapter on
// its network (skipped when there is one), and give the module a new address by its MAC
// address with that adapter's mask. One page shows at a time; the scans and the change run
// from the event loop, so the window keeps painting.
class TFormChangeIPAdd : public QDialog {
    Q_OBJECT

public:
    TFormChangeIPAdd(common::MessageBoxes &boxes, TIPForm &mainWindow, NetBoardSource netBoards = systemNetBoards);
    ~TFormChangeIPAdd() override;

    // Where the scans and the change go: the limited broadcast to port 7010 unless a test gives
    // a loopback address.
    void setScanDestination(const QHostAddress &address, quint16 port);
    // A scan or a change is under way.
    bool isBusy() const { return m_session.isRunning() || m_pinger.isRunning(); }

public Q_SLOTS:
    void FormShow();
    void ScanBClick();
    void ScanKorvanDevicesListVClick();
    void ScanNetworkBoardListVClick();
    void BackBClick();
    void ChangeIPAddDeviceBClick();
    void DecodeDeviceReply(const QByteArray &packetData, const QString &sourceAddress);

Q_SIGNALS:
    // A scan has ended; after a change, the one that shows the module where it now answers.
    void scanFinished();

protected:
    void showEvent(QShowEvent *event) override;

private:
    // What the one exchange of the dialog's scan session is doing.
    enum class Exchange { None, Scan, Change };

    void setUpLists();
    void connectControls();
    void showPage(QGroupBox *page);
    void rebuildNetBoards();
    void runScan();
    void fillChangePage();
    void IsIPAddressUsed(const QString &address);
    void IPAddressUsedAnswer(bool used);
    void sendChange();
    void changeSent();
    void exchangeEnded();
    void setChangeButtonsEnabled(bool enabled);

    std::unique_ptr<Ui::TFormChangeIPAdd> m_ui;
    common::MessageBoxes &m_boxes;
    TIPForm &m_mainWindow;
    NetBoardSource m_netBoards;
    discovery::ScanSession m_session;
    netclient::Pinger m_pinger;
    Exchange m_exchange = Exchange::None;
    // Asked for while the session was busy; started when it ends, the change first.
    bool m_scanWanted = false;
    bool m_changeWanted = false;
    // The change under way: copies of the records chosen on the pages, so that a scan that
    // clears the list meanwhile cannot take them away, and the address as typed.
    std::optional<discovery::TKorvanDevice> m_device;
    std::optional<TNetBoard> m_netBoard;
    QString m_newAddress;
    protocol::Ipv4Bytes m_newBytes{};
};

} // namespace tarn::config
