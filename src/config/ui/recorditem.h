#pragma once

#include "discovery/scanreply.h"

#include <QByteArray>
#include <QStringList>
#include <QTreeWidget>
#include <QTreeWidgetItem>

#include <string_view>
#include <utility>

namespace tarn::config {

// A row of the easy-config dialog's lists that owns the record it shows: the record goes when
// the row goes, and no two rows share one.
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

// Puts `item` into `list` in ascending order of the row captions, compared byte-wise; rows with
// equal captions stay in the order they came.
inline void insertByCaption(QTreeWidget *list, QTreeWidgetItem *item)
{
    const QByteArray caption = item->text(0).toLatin1();
    const auto captionOf = [list](int row) { return list->topLevelItem(row)->text(0).toLatin1(); };
    int row = list->topLevelItemCount();
    while (row > 0) {
        const QByteArray before = captionOf(row - 1);
        if (discovery::compareCaptions(std::string_view(before.constData(), static_cast<std::size_t>(before.size())),
                                       std::string_view(caption.constData(), static_cast<std::size_t>(caption.size())))
            <= 0)
            break;
        --row;
    }
    list->insertTopLevelItem(row, item);
}

} // namespace tarn::config
