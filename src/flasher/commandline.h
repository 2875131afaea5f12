#pragma once

#include "common/exitstatus.h"
#include "protocol/result.h"

#include <QString>
#include <QStringList>

#include <optional>

// The upgrader's command line: "-IP" address, "-B" boot file, "-W" web bundle, read in pairs.
namespace tarn::flasher {

struct CommandLine {
    bool autoMode = false; // false: interactive (no arguments)
    std::optional<QString> ParamIP;
    std::optional<QString> ParamBootFile;
    std::optional<QString> ParamWebFile;
};

inline constexpr auto CommandLineErrorCaption = "ERROR";

// The program as the window's title and its boxes name it, and as it is run.
inline constexpr auto ProgramTitle = "TarnFlasher";
inline constexpr auto ProgramName = "tarnflasher";

// The exit status of the program: ExitOk when the automatic run did all it was asked (and for
// any interactive session), ExitFailed when a step of it failed, ExitUsage when the arguments
// are not enough for an automatic run.
using enum common::ExitStatus;

// "--help" or "--version" as the first argument: the program prints the text and ends without
// opening a window. Nowhere else do they mean anything, so the -IP/-B/-W pairs read as before.
enum class InfoRequest { None, Help, Version };
InfoRequest infoRequest(const QStringList &arguments);
QString helpText();
QString versionText();

// The arguments without the program's name. Flags stand at the first, third, fifth... argument,
// exactly as written (case counts); a flag without a value after it is ignored; a flag given
// twice keeps the later value. An odd-position argument that is no flag is skipped with its value.
// Arguments that are not enough for an automatic run give the box's text instead:
// "Not enough parameters: only N".
protocol::Result<CommandLine, QString> parseCommandLine(const QStringList &arguments);

} // namespace tarn::flasher
