#pragma once

#include "ui/FocusHandOver.h"
#include "ui/WidgetUpdates.h"

#include <QBoxLayout>
#include <QList>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace veltrano::ui {

namespace detail {

// The control of `row` that takes the focus of `gone`, a control of a row that went: the one of the
// same name, else the row's first one that Tab reaches; null when the row has none.
inline QWidget *focusHeirIn(QWidget *row, const QWidget *gone)
{
    if (!gone->objectName().isEmpty()) {
        for (QWidget *widget : row->findChildren<QWidget *>(gone->objectName())) {
            if (takesTabFocus(widget, row))
                return widget;
        }
    }
    return firstTabStop(row);
}

// Moves the focus from `focused`, in a row that goes, to the first of `followers` (the rows that
// came after it, in order) that stays and has a control for it, else to `list` itself, so that it
// is not lost with the row and the next Tab goes on from there. The control is focused the way the
// lost one was: with its ring after the keyboard, as a click would focus it after the mouse.
template <typename Row>
void handOnFocus(QWidget *focused, const QList<QWidget *> &followers, const QList<Row> &kept, QWidget *list)
{
    QWidget *heir = nullptr;
    for (QWidget *follower : followers) {
        const bool stays = std::any_of(kept.begin(), kept.end(),
                                       [follower](const Row &row) { return row.container == follower; });
        if (stays && (heir = focusHeirIn(follower, focused)))
            break;
    }
    handFocusTo(heir ? heir : list, focusCameByKeyboard(focused, focused->window()));
}

} // namespace detail

// Brings a list of rows, each with its `key`, its `container` in `list` and a `divider` above it (or
// none), up to date with `items`, keyed by `key(item)`. The n-th item of a key is matched with the
// n-th row of that key, so a list that names one identity twice still keeps its rows. A matched row
// is kept and updated in place (`update(row, item)`), a new one is made (`make(item)` returns the
// row), a row no longer listed is deleted. The rows are placed in order from the top of `list` (a
// row already in its place is not moved), with a divider above every row but the first. A poll
// that changed nothing so creates and moves no widget, and the focus stays where it was. The focus
// inside a row that goes moves on to the next row that stays (to its control of the same name, else
// to its first), or to the list's widget when none follows.
template <typename Row, typename Item, typename Key, typename Update, typename Make>
void reconcileRows(QList<Row> &rows, const QList<Item> &items, QBoxLayout *list, Key key, Update update,
                   Make make)
{
    QWidget *const host = list->parentWidget();
    QWidget *const focused = host ? host->window()->focusWidget() : nullptr;
    QWidget *focusedRow = nullptr;
    QList<QWidget *> followers;
    if (focused && host->isAncestorOf(focused)) {
        for (const Row &row : std::as_const(rows)) {
            if (focusedRow)
                followers.append(row.container);
            else if (row.container->isAncestorOf(focused))
                focusedRow = row.container;
        }
    }

    QList<Row> next;
    next.reserve(items.size());
    for (const Item &item : items) {
        const auto itemKey = key(item);
        const auto found =
            std::find_if(rows.begin(), rows.end(), [&itemKey](const Row &row) { return row.key == itemKey; });
        if (found != rows.end()) {
            Row row = *found;
            rows.erase(found);
            update(row, item);
            next.append(row);
        } else {
            Row row = make(item);
            row.key = itemKey;
            next.append(row);
        }
    }
    for (const Row &gone : std::as_const(rows)) {
        if (gone.container == focusedRow)
            detail::handOnFocus(focused, followers, next, host);
        delete gone.container;
    }
    for (qsizetype index = 0; index < next.size(); ++index) {
        if (list->indexOf(next[index].container) != index) {
            list->removeWidget(next[index].container);
            list->insertWidget(int(index), next[index].container);
        }
        if (next[index].divider)
            setVisibleIfChanged(next[index].divider, index > 0);
    }
    rows = std::move(next);
}

// Makes `row`'s container (a child of `parent`, if given): a column without margins whose first
// widget is `divider`, the one the reconciler shows above every row but the first. Answers the column
// for the row's own widgets.
template <typename Row, typename Divider>
QVBoxLayout *beginRow(Row &row, Divider *divider, int spacing = 0, QWidget *parent = nullptr)
{
    row.container = new QWidget(parent);
    auto *column = new QVBoxLayout(row.container);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(spacing);
    row.divider = divider;
    column->addWidget(divider);
    return column;
}

} // namespace veltrano::ui
