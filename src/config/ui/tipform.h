#pragma once

#include "pagecontext.h"

#include "common/arpreset.h"
#include "config/mainport.h"
#include "config/modulesession.h"

#include <QHash>
#include <QMainWindow>
#include <QSizePolicy>

#include <memory>

class QLabel;

namespace Ui {
class TIPForm;
}

namespace tarn::config {

class ConfigPage;
class UartPage;
class WebFilesPage;

// The controller's main window: the connection group with the module's address and one of its
// three TCP ports, and the page of the connected port, over the module session below it.
class TIPForm : public QMainWindow {
    Q_OBJECT

public:
    TIPForm(common::MessageBoxes &boxes, common::FileDialogs &dialogs,
            common::ProcessLauncher arpLauncher = common::startDetachedSilently, QWidget *parent = nullptr);
    ~TIPForm() override;

    // The windows created after this one, shown from its menu.
    void setScanDialog(QWidget *dialog) { m_scanDialog = dialog; }
    void setEasyConfigDialog(QWidget *dialog) { m_easyConfigDialog = dialog; }
    void setAboutBox(QWidget *aboutBox) { m_aboutBox = aboutBox; }

    // A module picked in the scan dialog: its address, the main port, and Open.
    void openModule(const QString &address);
    // A module's new address from the easy-config dialog.
    void setModuleAddress(const QString &address);

    QString statusText() const;
    ModuleSession &session() { return m_session; }
    MainPort &mainPort() { return m_mainPort; }
    ConfigPage *configPage() const { return m_configPage; }
    UartPage *uartPage() const { return m_uartPage; }
    WebFilesPage *webFilesPage() const { return m_webFilesPage; }

public Q_SLOTS:
    void BOpenClick();
    void MenuOpenClick();
    void BCloseClick();
    void EIPAdressReturn();
    void MenuCloseClick();
    void Scannetwork1Click();
    void IPAddresseasyconfig1Click();
    void ResetARP1Click();
    void MenuAboutClick();
    void StatusBarClick();

    void ClientSocketConnect(tarn::config::Port port);
    void ClientSocketDisconnect();
    void ClientSocketError(tarn::netclient::TcpError error);
    // The port selector's entry changed: the consumer of the next block read.
    void CBPortChange(int index);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void showStartPicture();
    void createPages();
    void connectControls();
    void CloseConnection();
    void setStatus(const QString &text);
    void showPage(QWidget *page);
    void setOpenCloseEnabled(bool openEnabled, bool closeEnabled);
    QWidget *pageOfPort(Port port) const;

    std::unique_ptr<Ui::TIPForm> m_ui;
    ModuleSession m_session;
    MainPort m_mainPort;
    PageContext m_context;
    common::ProcessLauncher m_arpLauncher;
    QLabel *m_statusPanel;
    ConfigPage *m_configPage = nullptr;
    UartPage *m_uartPage = nullptr;
    WebFilesPage *m_webFilesPage = nullptr;
    QWidget *m_scanDialog = nullptr;
    QWidget *m_easyConfigDialog = nullptr;
    QWidget *m_aboutBox = nullptr;
    QHash<QWidget *, QSizePolicy> m_pagePolicies; // as the pages were made, before any was hidden
    bool m_placed = false;
};

} // namespace tarn::config
