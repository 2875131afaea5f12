#include "listpicking.h"

#include "common/guarded.h"

#include <QKeyEvent>
#include <QTreeWidget>

namespace tarn::common {

namespace {

// The keys are taken here rather than through the list's activation, which some desktops raise
// on a single click too.
class KeysPick final : public QObject {
public:
    KeysPick(QTreeWidget &list, std::function<void()> pick)
        : QObject(&list)
        , m_list(list)
        , m_pick(std::move(pick))
    {
        list.installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Given the focus, a list makes its first row current, and its focus frame then looks
        // half selected before anything was picked: no row is current until a key moves to one.
        if (event->type() == QEvent::FocusIn && !m_list.currentIndex().isValid())
            m_list.setCurrentIndex(QModelIndex());
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        const auto *key = static_cast<QKeyEvent *>(event);
        const bool picks = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter || key->key() == Qt::Key_Space;
        if (!picks || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
            return QObject::eventFilter(watched, event);
        // The row with the keyboard's focus is the one picked, selected or not yet.
        if (QTreeWidgetItem *current = m_list.currentItem(); current && !current->isSelected())
            current->setSelected(true);
        guarded(m_pick);
        return true;
    }

private:
    QTreeWidget &m_list;
    std::function<void()> m_pick;
};

} // namespace

void pickByKeyboardToo(QTreeWidget &list, std::function<void()> pick)
{
    // A double click whose first click has picked already finds the row gone or the page changed.
    QObject::connect(&list, &QTreeWidget::itemDoubleClicked, &list, [pick] { guarded(pick); });
    new KeysPick(list, std::move(pick));
}

} // namespace tarn::common
