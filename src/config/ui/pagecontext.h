#pragma once

namespace tarn::common {
class MessageBoxes;
class FileDialogs;
} // namespace tarn::common

namespace tarn::config {

class MainPort;
class ModuleSession;

// What every page of the main window works with: the window's one module session (a request
// goes out only on a connection made for its port), the main port's values, and the seams for
// message boxes and file dialogs.
struct PageContext {
    ModuleSession &session;
    MainPort &mainPort;
    common::MessageBoxes &boxes;
    common::FileDialogs &dialogs;
};

} // namespace tarn::config
