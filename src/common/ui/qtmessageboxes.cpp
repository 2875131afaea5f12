/*
 * Shows a modal message box and turns the button that closed it into the caller's answer. The
 * public methods differ only in the buttons and the default they pass to one shared helper, which
 * builds a box on the stack and blocks until it closes.
 */
#include "qtmessageboxes.h"

#include <QMessageBox>

namespace tarn::common {

namespace {

QMessageBox::Icon qtIcon(MessageIcon icon)
{
    switch (icon) {
    case MessageIcon::None:
        return QMessageBox::NoIcon;
    case MessageIcon::Information:
        return QMessageBox::Information;
    case MessageIcon::Warning:
        return QMessageBox::Warning;
    case MessageIcon::Error:
        return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButton run(QWidget *parent, const QString &caption, const QString &text, MessageIcon icon,
                                QMessageBox::StandardButtons buttons,
                                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton)
{
    QMessageBox box(qtIcon(icon), caption, text, buttons, parent);
    // With NoButton given, the choice of default is left to Qt.
    if (defaultButton != QMessageBox::NoButton)
        box.setDefaultButton(defaultButton);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace

void QtMessageBoxes::inform(QWidget *parent, const QString &caption, const QString &text, MessageIcon icon)
{
    run(parent, caption, text, icon, QMessageBox::Ok);
}

// Anything but Yes is false: Escape counts as No here, the one button with the reject meaning.
bool QtMessageBoxes::askYesNo(QWidget *parent, const QString &caption, const QString &text, MessageIcon icon)
{
    return run(parent, caption, text, icon, QMessageBox::Yes | QMessageBox::No) == QMessageBox::Yes;
}

// Return pressed at once answers No, so a yes takes a deliberate choice.
bool QtMessageBoxes::askYesNoDefaultNo(QWidget *parent, const QString &caption, const QString &text, MessageIcon icon)
{
    return run(parent, caption, text, icon, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

} // namespace tarn::common
