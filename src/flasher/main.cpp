// tarnflasher, the upgrader of Tarn modules: interactive with no arguments, automatic with
// "-IP address" and "-B boot file" and/or "-W web bundle".
#include "flasher/commandline.h"
#include "flasher/echoingmessageboxes.h"
#include "flasher/ui/tmainform.h"

#include "common/errorreporter.h"
#include "common/interruption.h"
#include "common/ui/qtfiledialogs.h"
#include "common/ui/qtmessageboxes.h"
#include "common/ui/taboutform.h"
#include "discovery/ui/tscanudpform.h"

#include <QApplication>

#include <cstdio>
#include <exception>

int main(int argc, char *argv[])
{
    // Answered before the application object exists: no window, and no display needed.
    QStringList rawArguments;
    for (int i = 1; i < argc; ++i)
        rawArguments.append(QString::fromLocal8Bit(argv[i]));
    switch (tarn::flasher::infoRequest(rawArguments)) {
    case tarn::flasher::InfoRequest::Help:
        std::fputs(tarn::flasher::helpText().toLocal8Bit().constData(), stdout);
        return tarn::flasher::ExitOk;
    case tarn::flasher::InfoRequest::Version:
        std::fputs(tarn::flasher::versionText().toLocal8Bit().constData(), stdout);
        return tarn::flasher::ExitOk;
    case tarn::flasher::InfoRequest::None:
        break;
    }

    QApplication application(argc, argv);
    const QString title = QString::fromLatin1(tarn::flasher::ProgramTitle);
    // The application title names the program (error boxes take it as their caption); it is not
    // a display name, which the platform would append to every window's caption.
    QApplication::setApplicationName(title);

    tarn::common::QtMessageBoxes qtBoxes;
    const auto parsed = tarn::flasher::parseCommandLine(application.arguments().mid(1));
    // Automatic mode keeps a log of every box on standard error.
    tarn::flasher::EchoingMessageBoxes echoingBoxes(qtBoxes, stderr);
    if (!parsed) {
        echoingBoxes.inform(nullptr, QString::fromLatin1(tarn::flasher::CommandLineErrorCaption), parsed.error(),
                            tarn::common::MessageIcon::None);
        return tarn::flasher::ExitUsage;
    }
    const tarn::flasher::CommandLine &commandLine = *parsed;
    tarn::common::MessageBoxes &boxes =
        commandLine.autoMode ? static_cast<tarn::common::MessageBoxes &>(echoingBoxes) : qtBoxes;

    tarn::common::QtFileDialogs dialogs;
    const tarn::common::ErrorReporter reporter(title, boxes);
    tarn::common::ErrorReporter::install(&reporter);

    try {
        // Created once and kept until the end, the main window of the mode first; only that one
        // is shown, and the program ends when the last window closes.
        std::unique_ptr<tarn::discovery::TScanUDPForm> scanDialog;
        std::unique_ptr<tarn::flasher::TMainForm> mainWindow;
        const auto createScanDialog = [&] {
            scanDialog = std::make_unique<tarn::discovery::TScanUDPForm>(
                tarn::discovery::ScanVariant::Upgrader, boxes,
                [&mainWindow](const tarn::discovery::TModule &module) { mainWindow->moduleChosen(module); });
        };
        if (!commandLine.autoMode)
            createScanDialog();
        mainWindow = std::make_unique<tarn::flasher::TMainForm>(boxes, dialogs);
        if (commandLine.autoMode)
            createScanDialog();
        tarn::common::TAboutForm aboutBox(tarn::common::AboutVariant::Upgrader, mainWindow.get());

        mainWindow->setCommandLine(commandLine);
        mainWindow->setScanDialog(scanDialog.get());
        mainWindow->setAboutBox(&aboutBox);
        // SIGINT and SIGTERM stop a run where the module is left whole, as closing the window does;
        // with no run to wait for, the program ends, a box on screen or not (exit leaves the
        // box's loop too).
        tarn::common::Interruption interruption;
        QObject::connect(&interruption, &tarn::common::Interruption::signalled, mainWindow.get(),
                         [&mainWindow](int count) {
                             if (!mainWindow->interrupted(count))
                                 QApplication::exit(tarn::flasher::ExitFailed);
                         });
        // The automatic run writes its steps on standard output itself.
        if (commandLine.autoMode)
            mainWindow->show();
        else
            scanDialog->show();

        const int status = QApplication::exec();
        tarn::common::ErrorReporter::install(nullptr);
        return commandLine.autoMode ? mainWindow->exitStatus() : status;
    } catch (const std::exception &error) {
        reporter.report(error);
        tarn::common::ErrorReporter::install(nullptr);
        return tarn::flasher::ExitFailed;
    }
}
