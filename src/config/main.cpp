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

#include <exception>

int main(int argc, char *argv[])
{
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
