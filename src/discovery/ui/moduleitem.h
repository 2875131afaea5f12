#pragma once

#include "discovery/scanreply.h"

#include <QTreeWidgetItem>

namespace tarn::discovery {

// A row of the scan dialog's list: caption MAC address, then IP address, type, version and name;
// it owns the record it shows, which goes when the row goes.
class ModuleItem : public QTreeWidgetItem {
public:
    explicit ModuleItem(TModule module);

    const TModule &module() const { return m_module; }

private:
    TModule m_module;
};

} // namespace tarn::discovery
