#include "commandline.h"

namespace tarn::flasher {

CommandLine parseCommandLine(const QStringList &arguments)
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

    if (!result.ParamIP || (!result.ParamBootFile && !result.ParamWebFile)) {
        result.error = QStringLiteral("Not enough parameters: only %1").arg(count);
        return result;
    }
    result.autoMode = true;
    return result;
}

} // namespace tarn::flasher
