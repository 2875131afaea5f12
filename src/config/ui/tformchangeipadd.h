#pragma once

#include "config/ipchange.h"

#include <QDialog>

#include <memory>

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
// address with that adapter's mask. One page shows at a time. The steps themselves are the
// IpChange's; the dialog shows its lists, turns clicks into its calls and asks the question.
class TFormChangeIPAdd : public QDialog {
    Q_OBJECT

public:
    TFormChangeIPAdd(common::MessageBoxes &boxes, TIPForm &mainWindow, NetBoardSource netBoards = systemNetBoards);
    ~TFormChangeIPAdd() override;

    // Where the scans and the change go: the limited broadcast to port 7010 unless a test gives
    // a loopback address.
    void setScanDestination(const QHostAddress &address, quint16 port);
    // A scan or a change is under way.
    bool isBusy() const { return m_change.isBusy(); }

public Q_SLOTS:
    void FormShow();
    void ScanBClick();
    void ScanKorvanDevicesListVClick();
    void ScanNetworkBoardListVClick();
    void BackBClick();
    void ChangeIPAddDeviceBClick();

Q_SIGNALS:
    // A scan has ended; after a change, the one that shows the module where it now answers.
    void scanFinished();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void setUpLists();
    void sizeAddressEdits();
    void colourWarning();
    void connectControls();
    void showPage(QGroupBox *page);
    void showNetBoards();
    void clearDevices();
    void addDevice(const discovery::TKorvanDevice &device);
    void showReplyError(const protocol::ReplyError &error);
    void reportExchangeFailure(const QString &error);
    void fillChangePage();
    void askAddressUsed();
    void changeFinished(ChangeResult result);
    void setChangeButtonsEnabled(bool enabled);

    std::unique_ptr<Ui::TFormChangeIPAdd> m_ui;
    common::MessageBoxes &m_boxes;
    TIPForm &m_mainWindow;
    IpChange m_change;
};

} // namespace tarn::config
