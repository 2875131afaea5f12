#pragma once

#include <functional>

class QTreeWidget;

namespace tarn::common {

// A list whose row is picked by a click also picks by a double click, and picks its current row
// (the one the arrow keys move) by Return, Enter or Space. `pick` runs as the click's handler
// does, on the selected row. The list takes the focus with no current row, so that no row looks
// half picked before a key or a click chose one.
void pickByKeyboardToo(QTreeWidget &list, std::function<void()> pick);

} // namespace tarn::common
