#pragma once

#include "common/messageboxes.h"

namespace tarn::common {

// Modal QMessageBoxes: the caption as window title, the icon, and OK or Yes/No.
class QtMessageBoxes final : public MessageBoxes {
public:
    void inform(QWidget *parent, const QString &caption, const QString &text, MessageIcon icon) override;
    bool askYesNo(QWidget *parent, const QString &caption, const QString &text, MessageIcon icon) override;
    bool askYesNoDefaultNo(QWidget *parent, const QString &caption, const QString &text, MessageIcon icon) override;
};

} // namespace tarn::common
