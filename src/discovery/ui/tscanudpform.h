#pragma once

#include "discovery/modulescan.h"
#include "discovery/scanreply.h"

#include <QDialog>
#include <QSize>

#include <functional>
#include <memory>

class QTreeWidgetItem;

namespace Ui {
class TScanUDPForm;
}

namespace tarn::common {
class MessageBoxes;
}

namespace tarn::discovery {

// How the dialog differs between the two programs.
struct ScanFormSettings {
    QString caption;
    QSize clientSize;
    int nameColumnWidth = 0;
    // The controller places the dialog beside its main window each time it is shown and lists
    // only the types it can work with; the upgrader centres it and takes any module.
    bool besideMainWindow = false;
    bool checkDeviceType = false;
};

ScanFormSettings scanFormSettings(ScanVariant variant);

// The scan dialog of both programs: a scan each time it is shown and on "Scan", the modules that
// answer listed in MAC order as their replies come, and a click on one hands it over.
class TScanUDPForm : public QDialog {
    Q_OBJECT

public:
    // What a program does with the module clicked in the list, before the dialog hides itself
    // and clears the list. It gets a copy of the row's record: the controller opens the module's
    // address on its main port (TIPForm::openModule(module.IPAddress)); the upgrader takes the
    // address, the version text and, in its records only, the raw VersionValue and
    // DeviceTypeValue, and shows its main window.
    using PickHandler = std::function<void(const TModule &module)>;

    // The controller's dialog is placed relative to `mainWindow`; the upgrader's has none when
    // it is the program's first window.
    TScanUDPForm(ScanVariant variant, common::MessageBoxes &boxes, PickHandler onPick, QWidget *mainWindow = nullptr);
    ~TScanUDPForm() override;

    // Where the scan request goes: the limited broadcast to port 7010 unless a test gives a
    // loopback address.
    void setScanDestination(const QHostAddress &address, quint16 port);
    bool isScanning() const { return m_scan.isRunning(); }

public Q_SLOTS:
    void FormShow();
    void ScanBClick();
    void DeviceListVClick();

Q_SIGNALS:
    // A scan has ended ("Scan finished" is shown).
    void scanFinished();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void setUpList();
    void connectControls();
    void place();
    void addRow(const TModule &module);
    void showReplyError(const protocol::ReplyError &error);
    // The list's order: 1, -1 or 0 as the first row's MAC text is greater, smaller or equal.
    static int DeviceListVCompare(const QTreeWidgetItem *first, const QTreeWidgetItem *second);
    void clearList();
    void scanDataReceived();
    void scanEnded();

    std::unique_ptr<Ui::TScanUDPForm> m_ui;
    ScanFormSettings m_settings;
    common::MessageBoxes &m_boxes;
    PickHandler m_onPick;
    QWidget *m_mainWindow;
    ModuleScan m_scan;
};

} // namespace tarn::discovery
