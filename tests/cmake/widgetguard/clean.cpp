#include <QtCore/QString>

QString belowName()
{
    return QStringLiteral("below");
}
