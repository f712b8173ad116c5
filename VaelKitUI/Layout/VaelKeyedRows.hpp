#pragma once
// The rows of a list kept by key, for a widget that shows a list read afresh from a model. Showing
// a list keeps the row of every key that is still there (moved into its place, then filled again
// with what it shows now), makes rows only for keys that came and retires the rows of keys that
// went. So a row is never remade to change a text: a button of a row may itself ask for the list
// to be shown again (its click changed the model, or a refresh arrived while it was handled), and
// it lives on.
//
// A retired row is hidden and taken out of the layout at once, and deleted once control is back in
// the event loop. While a modal dialog or a popup is open over the rows' window its deletion waits
// for a later list shown after they closed (or for the layout's widget to go): a click handler
// that opened the dialog may belong to that very row, and the dialog's nested event loop would
// otherwise delete the row under it.

#include <QBoxLayout>
#include <QGridLayout>
#include <QPointer>
#include <QWidget>

#include <cstddef>
#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

namespace vael {

// Where the rows go and what happens to rows that go: the part of VaelKeyedRows that does not
// depend on the row's type.
class VaelRowPlacement {
public:
    // Rows in `layout` from item `first` on, one after the other.
    explicit VaelRowPlacement(QBoxLayout* layout, int first = 0) : box_(layout), first_(first) {}
    // Rows in `layout` row by row, `columns` to a row, from the grid's row `firstRow` on.
    VaelRowPlacement(QGridLayout* layout, int columns, int firstRow = 0)
        : grid_(layout), first_(firstRow), columns_(columns) {}
    // Rows as the only items of any other layout (a flow layout, say), which adds at its end: a
    // row out of place moves to the end with every row after it.
    explicit VaelRowPlacement(QLayout* layout) : other_(layout) {}

    // Puts `row` at position `index` among the rows, moving it only when it sits elsewhere.
    void place(QWidget* row, int index);
    // Hides `row`, takes it out of the layout and deletes it later (see the header).
    void retire(QWidget* row);
    // Deletes the retired rows once control is back in the event loop, unless a modal dialog or
    // a popup is open now over the rows' window.
    void releaseRetired();
    QLayout* layout() const;

private:
    QPointer<QBoxLayout> box_;
    QPointer<QGridLayout> grid_;
    QPointer<QLayout> other_;
    bool appending_ = false;
    int first_ = 0;
    int columns_ = 1;
    std::vector<QPointer<QWidget>> retired_;
};

template <class Key, class Row>
class VaelKeyedRows {
public:
    // The widget a row is; without it `Row` must itself be a widget pointer.
    using WidgetOf = std::function<QWidget*(const Row&)>;

    explicit VaelKeyedRows(VaelRowPlacement placement, WidgetOf widgetOf = {})
        : placement_(std::move(placement)), widgetOf_(std::move(widgetOf)) {
        if constexpr (std::is_convertible_v<Row, QWidget*>) {
            if (!widgetOf_) widgetOf_ = [](const Row& row) -> QWidget* { return row; };
        }
    }

    // Shows `items` in their order. `keyOf(item)` names the item's row; `make(item)` makes a row
    // for a key that was not shown, with no parent (placing it adds it to the layout);
    // `fill(row, item)` then makes every row, new or kept, show its item. An item whose key was
    // already used in this list gets a row of its own.
    template <class Items, class KeyOf, class Make, class Fill>
    void show(const Items& items, KeyOf&& keyOf, Make&& make, Fill&& fill) {
        std::vector<Entry> next;
        std::vector<bool> taken(entries_.size(), false);
        for (const auto& item : items) {
            Key key = keyOf(item);
            const std::size_t found = unusedRowOf(key, next.size(), taken);
            if (found < entries_.size()) {
                taken[found] = true;
                next.push_back(std::move(entries_[found]));
            } else {
                next.push_back(Entry{std::move(key), make(item)});
            }
        }
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (!taken[i]) placement_.retire(widgetOf_(entries_[i].row));
        entries_ = std::move(next);
        rows_.clear();
        std::size_t index = 0;
        for (const auto& item : items) {
            Row& row = entries_[index].row;
            placement_.place(widgetOf_(row), int(index));
            fill(row, item);
            rows_.push_back(row);
            ++index;
        }
        placement_.releaseRetired();
    }

    // The rows shown, in order.
    const std::vector<Row>& rows() const { return rows_; }
    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }

private:
    struct Entry {
        Key key;
        Row row;
    };

    // The first row not taken yet that shows `key`, looked for first where the same order would
    // put it; entries_.size() when there is none.
    std::size_t unusedRowOf(const Key& key, std::size_t position, const std::vector<bool>& taken) const {
        if (position < entries_.size() && !taken[position] && entries_[position].key == key) return position;
        for (std::size_t i = 0; i < entries_.size(); ++i)
            if (!taken[i] && entries_[i].key == key) return i;
        return entries_.size();
    }

    VaelRowPlacement placement_;
    WidgetOf widgetOf_;
    std::vector<Entry> entries_;
    std::vector<Row> rows_;
};

}  // namespace vael
