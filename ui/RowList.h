#pragma once

#include "ui/WidgetUpdates.h"

#include <QBoxLayout>
#include <QList>

#include <algorithm>
#include <utility>

namespace veltrano::ui {

// Brings a list of rows, each with an `id`, its `container` in `list` and a `divider` above it, up to
// date with `items` (each with an `id`): a row whose id is still listed is kept and updated in place
// (`update(row, item)`), a new one is made (`make(item)` returns the row), a row no longer listed is
// deleted. The rows are placed in order (a row already in its place is not moved), with a divider
// above every row but the first. A poll that changed nothing so creates and moves no widget.
template <typename Row, typename Item, typename Update, typename Make>
void reconcileRows(QList<Row> &rows, const QList<Item> &items, QBoxLayout *list, Update update, Make make)
{
    QList<Row> next;
    next.reserve(items.size());
    for (const Item &item : items) {
        const auto found =
            std::find_if(rows.begin(), rows.end(), [&item](const Row &row) { return row.id == item.id; });
        if (found != rows.end()) {
            Row row = *found;
            rows.erase(found);
            update(row, item);
            next.append(row);
        } else {
            next.append(make(item));
        }
    }
    for (const Row &gone : std::as_const(rows))
        delete gone.container;
    for (qsizetype index = 0; index < next.size(); ++index) {
        if (list->indexOf(next[index].container) != index) {
            list->removeWidget(next[index].container);
            list->insertWidget(int(index), next[index].container);
        }
        setVisibleIfChanged(next[index].divider, index > 0);
    }
    rows = std::move(next);
}

} // namespace veltrano::ui
