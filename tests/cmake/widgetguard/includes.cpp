// A widget header by its full path: Qt's include root is on the path through Qt Core.
#include <QtWidgets/QWidget>

int belowWidgets()
{
    return sizeof(QWidget) > 0 ? 1 : 0;
}
