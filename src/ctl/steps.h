#pragma once

#include <QString>

#include <array>

// The step a run failed at, or the part of a run that reported an error, as every error in the
// JSON names it ({"message", "step"}). Scripts act on these names: the set is closed, each a
// lower-case kebab word, and the overview help and the manual list it from here.
namespace tarn::ctl::steps {

// The names as the subcommands write them.
inline constexpr QLatin1StringView Usage("usage");
inline constexpr QLatin1StringView Connect("connect");
inline constexpr QLatin1StringView SettingsRead("settings-read");
inline constexpr QLatin1StringView Write("write");
inline constexpr QLatin1StringView ReadBack("read-back");
inline constexpr QLatin1StringView Check("check");
inline constexpr QLatin1StringView I2cScan("i2c-scan");
inline constexpr QLatin1StringView I2cTransfer("i2c-transfer");
inline constexpr QLatin1StringView Input("input");
inline constexpr QLatin1StringView Transfer("transfer");
inline constexpr QLatin1StringView ReadFile("read-file");
inline constexpr QLatin1StringView WriteFile("write-file");
inline constexpr QLatin1StringView Interfaces("interfaces");
inline constexpr QLatin1StringView Broadcast("broadcast");
inline constexpr QLatin1StringView Sweep("sweep");
inline constexpr QLatin1StringView Scan("scan");
inline constexpr QLatin1StringView Confirm("confirm");
inline constexpr QLatin1StringView Change("change");
inline constexpr QLatin1StringView Rescan("rescan");
inline constexpr QLatin1StringView UploadBoot("upload-boot");
inline constexpr QLatin1StringView TestBoot("test-boot");
inline constexpr QLatin1StringView Activate("activate");
inline constexpr QLatin1StringView Reset("reset");
inline constexpr QLatin1StringView WaitFlashing("wait-flashing");
inline constexpr QLatin1StringView WaitReset("wait-reset");
inline constexpr QLatin1StringView Verify("verify");
inline constexpr QLatin1StringView UploadWeb("upload-web");
inline constexpr QLatin1StringView Interrupted("interrupted");

struct Step {
    QLatin1StringView name;
    const char *meaning; // for the help's list
};

// Every name, in the order the help lists them.
inline constexpr std::array All{
    Step{Usage, "the command line was wrong; nothing was sent"},
    Step{Connect, "the module's port could not be opened"},
    Step{SettingsRead, "reading the settings and I/O"},
    Step{Write, "sending a write or an action"},
    Step{ReadBack, "the read after a write, or what it showed"},
    Step{Check, "a value or file the module cannot take"},
    Step{I2cScan, "the I2C bus scan"},
    Step{I2cTransfer, "the I2C transfer"},
    Step{Input, "reading standard input"},
    Step{Transfer, "bytes to the serial port"},
    Step{ReadFile, "reading a file"},
    Step{WriteFile, "writing a file"},
    Step{Interfaces, "no interface to scan from"},
    Step{Broadcast, "the discovery broadcast: sending it, or a reply to it"},
    Step{Sweep, "the unicast sweep: sending it, or a reply to it"},
    Step{Scan, "finding modules by MAC address (the one to change, or two that share one)"},
    Step{Confirm, "the address answered and the change was declined"},
    Step{Change, "sending the address change"},
    Step{Rescan, "finding the module at its new address"},
    Step{UploadBoot, "uploading the boot file"},
    Step{TestBoot, "reading the boot file back over HTTP"},
    Step{Activate, "activating the uploaded firmware"},
    Step{Reset, "resetting the module"},
    Step{WaitFlashing, "waiting for the module to come back after a flash"},
    Step{WaitReset, "waiting for the module to come back after a reset"},
    Step{Verify, "the version it came back with"},
    Step{UploadWeb, "uploading the web bundle"},
    Step{Interrupted, "Ctrl-C or SIGTERM ended the run"},
};

inline bool isStepName(const QString &name)
{
    for (const Step &step : All) {
        if (step.name == name)
            return true;
    }
    return false;
}

} // namespace tarn::ctl::steps
