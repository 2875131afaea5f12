#pragma once

#include "discovery/scanreply.h"

#include <QByteArray>
#include <QStringList>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <string_view>
#include <utility>

namespace tarn::discovery {

// A row of a list of found modules or adapters that owns the record it shows: the record goes
// when the row goes, and no two rows share one.
template <typename Record>
class RecordItem : public QTreeWidgetItem {
public:
    RecordItem(const QStringList &columns, Record record)
        : QTreeWidgetItem(columns)
        , m_record(std::move(record))
    {
    }

    const Record &record() const { return m_record; }

private:
    Record m_record;
};

// The lists' order: 1, -1 or 0 as the first row's caption is greater than, smaller than or equal
// to the second's, compared byte-wise.
inline int compareRowCaptions(const QTreeWidgetItem *first, const QTreeWidgetItem *second)
{
    const QByteArray a = first->text(0).toLatin1();
    const QByteArray b = second->text(0).toLatin1();
    return compareCaptions(std::string_view(a.constData(), static_cast<std::size_t>(a.size())),
                           std::string_view(b.constData(), static_cast<std::size_t>(b.size())));
}

// Puts `item` into `list` in ascending order of `compare` (by default the row captions); rows
// that compare equal stay in the order they came.
inline void insertByCaption(QTreeWidget *list, QTreeWidgetItem *item,
                            int (*compare)(const QTreeWidgetItem *, const QTreeWidgetItem *) = compareRowCaptions)
{
    int row = list->topLevelItemCount();
    while (row > 0 && compare(list->topLevelItem(row - 1), item) > 0)
        --row;
    list->insertTopLevelItem(row, item);
}

} // namespace tarn::discovery
