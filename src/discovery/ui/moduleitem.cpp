#include "moduleitem.h"

namespace tarn::discovery {

namespace {

// The names are 8-bit characters as the module sends them.
QString textOf(const std::string &text)
{
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

} // namespace

ModuleItem::ModuleItem(TModule module)
    : QTreeWidgetItem(QStringList{textOf(module.MACAddress), textOf(module.IPAddress), textOf(module.DeviceType),
                                  textOf(module.Version), textOf(module.Name)})
    , m_module(std::move(module))
{
}

} // namespace tarn::discovery
