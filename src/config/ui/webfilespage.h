#pragma once

#include "pagecontext.h"

#include "protocol/bytes.h"

#include <QGroupBox>

namespace tarn::config {

// "Load Web Files": the page of port 8004, the list of web files and their upload.
class WebFilesPage : public QGroupBox {
    Q_OBJECT

public:
    WebFilesPage(const PageContext &context, QWidget *parent = nullptr);
    ~WebFilesPage() override;

    // One block received on the port: one reply of the module during an upload.
    void HandleWebLoadReply(protocol::ByteView block);

    // The connection ended (whoever ended it): an upload under way is over.
    void connectionEnded();

    // A click on the main window's status bar: the include export.
    void StatusBarClick();

private:
    PageContext m_context;
};

} // namespace tarn::config
