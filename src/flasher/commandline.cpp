#include "commandline.h"

namespace tarn::flasher {

InfoRequest infoRequest(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return InfoRequest::None;
    if (arguments.first() == QLatin1String("--help"))
        return InfoRequest::Help;
    if (arguments.first() == QLatin1String("--version"))
        return InfoRequest::Version;
    return InfoRequest::None;
}

QString helpText()
{
    return QStringLiteral("Usage: %1\n"
                          "       %1 -IP ADDRESS [-B BOOTFILE.bin] [-W BUNDLE.web]\n"
                          "       %1 --help | --version\n"
                          "\n"
                          "Upgrades a Tarn Ethernet I/O module: checks a boot file against the module, uploads it,\n"
                          "reads it back over HTTP, activates it, resets the module, waits while it reprograms\n"
                          "itself, reads the new version, then uploads a web bundle.\n"
                          "\n"
                          "Without arguments the scan window opens. With -IP and at least one of -B and -W the\n"
                          "upgrade runs at once, prints each step on standard output and ends by itself.\n"
                          "\n"
                          "  -IP ADDRESS   the module's IPv4 address\n"
                          "  -B FILE       the boot file (*.bin) to flash\n"
                          "  -W FILE       the web bundle (*.web) to upload\n"
                          "  --help        show this text and exit\n"
                          "  --version     show the version and exit\n"
                          "\n"
                          "Exit status: %2 when the automatic run did all it was asked, %3 when a step failed,\n"
                          "%4 for a command line that is not enough for an automatic run.\n")
        .arg(QLatin1String(ProgramName))
        .arg(ExitOk)
        .arg(ExitFailed)
        .arg(ExitUsage);
}

QString versionText()
{
    // TARN_VERSION must expand to a string literal, because it is joined to its neighbours at
    // compile time.
    return QStringLiteral("%1 " TARN_VERSION "\n").arg(QLatin1String(ProgramName));
}

protocol::Result<CommandLine, QString> parseCommandLine(const QStringList &arguments)
{
    CommandLine result;
    const qsizetype count = arguments.size();
    if (count == 0)
        return result;

    for (qsizetype i = 0; i + 1 < count; i += 2) {
        const QString &flag = arguments.at(i);
        const QString &value = arguments.at(i + 1);
        if (flag == QLatin1String("-IP"))
            result.ParamIP = value;
        else if (flag == QLatin1String("-B"))
            result.ParamBootFile = value;
        else if (flag == QLatin1String("-W"))
            result.ParamWebFile = value;
    }

    if (!result.ParamIP || (!result.ParamBootFile && !result.ParamWebFile))
        return QStringLiteral("Not enough parameters: only %1").arg(count);
    result.autoMode = true;
    return result;
}

} // namespace tarn::flasher
