// tarnconfig, the controller of Tarn modules.
#include "tformchangeipadd.h"
#include "tipform.h"

#include "common/errorreporter.h"
#include "common/ui/qtfiledialogs.h"
#include "common/ui/qtmessageboxes.h"
#include "common/ui/taboutform.h"
#include "discovery/ui/tscanudpform.h"

#include <QApplication>
#include <QDialog>

#include <cstdio>
#include <cstring>
#include <exception>

namespace {

constexpr auto HelpText = "Usage: tarnconfig [--help | --version]\n"
                          "\n"
                          "The controller of Tarn Ethernet I/O modules: finds modules by UDP broadcast, gives a\n"
                          "module a new address by its MAC address, and on the module's TCP ports drives its\n"
                          "UART bridge (8000), uploads its web files (8004), and reads and writes its settings,\n"
                          "I/O lines, analog values and I2C bus (8010).\n"
                          "\n"
                          "  --help       show this text and exit\n"
                          "  --version    show the version and exit\n"
                          "\n"
                          "Any other argument is left to Qt (for example -platform or -style).\n";

} // namespace

int main(int argc, char *argv[])
{
    // Answered before the application object exists: no window, and no display needed.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--help") == 0) {
            std::fputs(HelpText, stdout);
            return 0;
        }
        if (std::strcmp(argv[i], "--version") == 0) {
            std::fputs("tarnconfig " TARN_VERSION "\n", stdout);
            return 0;
        }
    }

    QApplication application(argc, argv);
    const QString title = QStringLiteral("Tarn-TCP");
    // The application title names the program (error boxes take it as their caption); it is not
    // a display name, which the platform would append to every window's caption.
    QApplication::setApplicationName(title);

    tarn::common::QtMessageBoxes boxes;
    tarn::common::QtFileDialogs dialogs;
    const tarn::common::ErrorReporter reporter(title, boxes);
    tarn::common::ErrorReporter::install(&reporter);

    try {
        // The four windows, created once in this order and kept until the end; only the main
        // window is shown.
        tarn::config::TIPForm mainWindow(boxes, dialogs);
        tarn::discovery::TScanUDPForm scanDialog(
            tarn::discovery::ScanVariant::Controller, boxes,
            [&mainWindow](const tarn::discovery::TModule &module) {
                mainWindow.openModule(QString::fromStdString(module.IPAddress));
            },
            &mainWindow);
        tarn::common::TAboutForm aboutBox(tarn::common::AboutVariant::Controller, &mainWindow);
        tarn::config::TFormChangeIPAdd easyConfigDialog(boxes, mainWindow);
        mainWindow.setScanDialog(&scanDialog);
        mainWindow.setAboutBox(&aboutBox);
        mainWindow.setEasyConfigDialog(&easyConfigDialog);

        mainWindow.show();
        const int status = QApplication::exec();
        tarn::common::ErrorReporter::install(nullptr);
        return status;
    } catch (const std::exception &error) {
        // A failure outside any window's handler: shown the same way, then the program ends.
        reporter.report(error);
        tarn::common::ErrorReporter::install(nullptr);
        return 1;
    }
}
