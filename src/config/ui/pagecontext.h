#pragma once

namespace tarn::netclient {
class TcpClient;
}
namespace tarn::common {
class MessageBoxes;
class FileDialogs;
}

namespace tarn::config {

// What every page of the main window works with: the window's one connection (a page writes
// to it only while it is established: TcpClient::send does nothing otherwise) and the seams for
// message boxes and file dialogs.
struct PageContext {
    netclient::TcpClient &client;
    common::MessageBoxes &boxes;
    common::FileDialogs &dialogs;
};

} // namespace tarn::config
