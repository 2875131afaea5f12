#pragma once

#include "protocol/messageicon.h"

#include <QString>

class QWidget;

namespace tarn::common {

using protocol::MessageIcon;

// The modal boxes a window shows. Windows get one at construction: the programs pass the Qt
// implementation, tests a scripted one that records what was shown and answers.
class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;

    // A box with one OK button. A null parent gives a box without an owner window.
    virtual void inform(QWidget *parent, const QString &caption, const QString &text, MessageIcon icon) = 0;

    // A box with the buttons Yes and No; true for Yes.
    virtual bool askYesNo(QWidget *parent, const QString &caption, const QString &text, MessageIcon icon) = 0;

    // The same question where Return, or a hasty click on the box's first button, must not
    // confirm: No is the default button. Boxes without buttons of their own answer as askYesNo.
    virtual bool askYesNoDefaultNo(QWidget *parent, const QString &caption, const QString &text, MessageIcon icon)
    {
        return askYesNo(parent, caption, text, icon);
    }
};

} // namespace tarn::common
