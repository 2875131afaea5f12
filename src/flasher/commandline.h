#pragma once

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
    // Set when the arguments are not enough for an automatic run: "Not enough parameters: only N".
    std::optional<QString> error;
};

inline constexpr auto CommandLineErrorCaption = "ERROR";

// The program as the window's title and its boxes name it, and as it is run.
inline constexpr auto ProgramTitle = "TarnFlasher";
inline constexpr auto ProgramName = "tarnflasher";

// The exit status of the program.
enum ExitStatus : int {
    ExitSuccess = 0,          // the automatic run did all it was asked (and any interactive session)
    ExitFailure = 1,          // a step of the automatic run failed
    ExitCommandLineError = 2, // the arguments are not enough for an automatic run
};

// "--help" or "--version" as the first argument: the program prints the text and ends without
// opening a window. Nowhere else do they mean anything, so the -IP/-B/-W pairs read as before.
enum class InfoRequest { None, Help, Version };
InfoRequest infoRequest(const QStringList &arguments);
QString helpText();
QString versionText();

// The arguments without the program's name. Flags stand at the first, third, fifth... argument,
// exactly as written (case counts); a flag without a value after it is ignored; a flag given
// twice keeps the later value. An odd-position argument that is no flag is skipped with its value.
CommandLine parseCommandLine(const QStringList &arguments);

} // namespace tarn::flasher
