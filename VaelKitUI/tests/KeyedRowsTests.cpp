/*
 * Checks that a list shown again by key reuses the widgets of keys that stay, creates widgets for
 * new keys and retires the others without deleting them at once. Each show call passes the keys, a
 * way to read a key, a maker for new rows and a filler that also runs on kept rows. Counters
 * reveal making and filling, and QPointers reveal when a retired widget is really destroyed.
 * Deletion is deferred, so the tests deliver DeferredDelete events by hand before expecting a
 * widget to be gone.
 */
#include "VaelKitUI/Layout/VaelFlowLayout.hpp"
#include "VaelKitUI/Layout/VaelKeyedRows.hpp"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vael {
namespace {

using Keys = std::vector<std::string>;

// The label is a plain pointer, owned by its parent widget once it is in the layout. The fill
// count tells a kept row from a remade one.
struct Row {
    QLabel* label;
    int fills = 0;
};

// A shown list: a heading above the rows and a stretch below them, which both stay where they are.
struct ListFixture {
    // Declared first and so destroyed last: rows goes while the window and its column still exist.
    std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
    QVBoxLayout* column = new QVBoxLayout(window.get());
    // Rows start at layout index 1, behind the heading. As Row is a struct, the second argument
    // tells the list which widget to place.
    VaelKeyedRows<std::string, Row> rows{VaelRowPlacement(column, 1),
                                         [](const Row& row) -> QWidget* { return row.label; }};
    int made = 0;

    ListFixture() {
        column->addWidget(new QLabel("heading"));
        column->addStretch(1);
        window->show();
    }

    // Runs one full update. The maker counts new labels and leaves them blank; the text comes from
    // the filler.
    void show(const Keys& keys) {
        rows.show(
            keys, [](const std::string& key) { return key; },
            [&](const std::string&) {
                ++made;
                return Row{new QLabel};
            },
            [](Row& row, const std::string& key) {
                row.label->setText(QString::fromStdString(key));
                ++row.fills;
            });
    }

    // The texts of the layout's items between the heading and the stretch, in layout order.
    Keys shownInLayout() const {
        Keys keys;
        EXPECT_EQ(qobject_cast<QLabel*>(column->itemAt(0)->widget())->text(), "heading");
        EXPECT_TRUE(column->itemAt(column->count() - 1)->spacerItem());
        // Skips the first and last items: with three rows the layout holds five items and i runs
        // from 1 to 3.
        for (int i = 1; i + 1 < column->count(); ++i)
            keys.push_back(qobject_cast<QLabel*>(column->itemAt(i)->widget())->text().toStdString());
        return keys;
    }
};

// Each case starts with a fresh list, shows one set of keys, then another, and compares the
// widgets before and after.
TEST(KeyedRows, KeepsTheRowsOfKeysThatStayAndRetiresTheRest) {
    struct Case {
        const char* name;
        Keys before, after;
        Keys kept;  // keys whose row afterwards is one of the widgets that showed the key before
        int made;
    };
    const std::vector<Case> cases = {
        {"unchanged", {"a", "b", "c"}, {"a", "b", "c"}, {"a", "b", "c"}, 0},
        {"one went from the middle", {"a", "b", "c"}, {"a", "c"}, {"a", "c"}, 0},
        {"reordered, one went", {"a", "b", "c"}, {"c", "a"}, {"c", "a"}, 0},
        {"reordered, one came", {"a", "b"}, {"b", "d", "a"}, {"b", "a"}, 1},
        {"from none", {}, {"a", "b"}, {}, 2},
        {"to none", {"a", "b"}, {}, {}, 0},
        {"a repeated key gets a row of its own", {"a"}, {"a", "a"}, {"a"}, 1},
        {"a repeated key gives one row back", {"a", "a", "b"}, {"b", "a"}, {"b", "a"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListFixture f;
        f.show(c.before);
        // A multimap, because a repeated key has several labels before the update.
        std::multimap<std::string, QLabel*> before;
        // A QPointer turns null when its label is destroyed, so it can be tested after the
        // deletion.
        std::vector<QPointer<QLabel>> all;
        for (const Row& row : f.rows.rows()) {
            before.emplace(row.label->text().toStdString(), row.label);
            all.emplace_back(row.label);
        }
        // Taken between the two updates, so the difference counts the second one alone.
        const int madeBefore = f.made;

        f.show(c.after);
        EXPECT_EQ(f.made - madeBefore, c.made);
        EXPECT_EQ(f.shownInLayout(), c.after);
        ASSERT_EQ(f.rows.size(), c.after.size());
        for (std::size_t i = 0; i < c.after.size(); ++i) {
            EXPECT_EQ(f.rows.rows()[i].label->text().toStdString(), c.after[i]);
            // The heading takes index 0, so row i sits at i + 1.
            EXPECT_EQ(f.column->itemAt(int(i) + 1)->widget(), f.rows.rows()[i].label);
        }
        for (const std::string& key : c.kept) {
            const auto row = std::find_if(f.rows.rows().begin(), f.rows.rows().end(),
                                          [&](const Row& r) { return r.label->text().toStdString() == key; });
            ASSERT_NE(row, f.rows.rows().end());
            const auto [from, to] = before.equal_range(key);
            // Any earlier widget of the key will do. When {a} becomes {a, a}, the first a found
            // must be the old label, and the second is the one made.
            EXPECT_TRUE(std::any_of(from, to, [&](const auto& entry) { return entry.second == row->label; })) << key;
            // Filled once by each update; a remade row would have been filled once.
            EXPECT_EQ(row->fills, 2) << key;
        }
        // The rows that went are hidden, out of the layout, and gone once the events are handled.
        std::vector<QPointer<QLabel>> retired;
        for (const QPointer<QLabel>& label : all) {
            const bool shown = std::any_of(f.rows.rows().begin(), f.rows.rows().end(),
                                           [&](const Row& r) { return r.label == label.data(); });
            if (shown) continue;
            ASSERT_TRUE(label);
            EXPECT_TRUE(label->isHidden());
            EXPECT_EQ(f.column->indexOf(label), -1);
            retired.push_back(label);
        }
        // Going from {a, a, b} to {b, a} keeps two rows, so 3 - 2 = 1 label is retired.
        EXPECT_EQ(retired.size(), c.before.size() - c.kept.size());
        // No event loop runs here, so the deferred deletions have to be delivered explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (const QPointer<QLabel>& label : retired) EXPECT_FALSE(label);
    }
}

TEST(KeyedRows, PlacesGridRowsRowByRow) {
    QWidget window;
    auto* grid = new QGridLayout(&window);
    // For a grid the number is the column count: row i goes to cell (i / 2, i % 2).
    VaelKeyedRows<int, QPushButton*> tiles{VaelRowPlacement(grid, 2)};
    const auto show = [&](const std::vector<int>& keys) {
        tiles.show(
            keys, [](int key) { return key; }, [](int) { return new QPushButton; },
            [](QPushButton* tile, int key) { tile->setText(QString::number(key)); });
    };
    show({1, 2, 3});
    QPushButton* three = tiles.rows()[2];
    show({3, 1, 2, 4});
    // Key 3 moved from cell (1, 0) to (0, 0) and brought its own button along.
    EXPECT_EQ(tiles.rows()[0], three);
    const std::vector<std::pair<int, int>> cells = {{0, 0}, {0, 1}, {1, 0}, {1, 1}};
    for (std::size_t i = 0; i < cells.size(); ++i) {
        SCOPED_TRACE(i);
        const QLayoutItem* item = grid->itemAtPosition(cells[i].first, cells[i].second);
        ASSERT_TRUE(item);
        EXPECT_EQ(item->widget(), tiles.rows()[i]);
    }
}

// A layout without places to insert at (a flow) takes a row out of place and every row after it
// to its end, in order.
TEST(KeyedRows, PlacesFlowRowsInOrder) {
    QWidget window;
    auto* flow = new VaelFlowLayout(4, 4, &window);
    // The cast passes the flow as a plain QLayout, which offers no way to insert at an index.
    VaelKeyedRows<int, QPushButton*> chips{VaelRowPlacement(static_cast<QLayout*>(flow))};
    const auto show = [&](const std::vector<int>& keys) {
        chips.show(
            keys, [](int key) { return key; }, [](int) { return new QPushButton; },
            [](QPushButton* chip, int key) { chip->setText(QString::number(key)); });
        // Read from the layout and not from rows(), so the result is the order in which the flow
        // arranges the buttons.
        std::vector<int> shown;
        for (int i = 0; i < flow->count(); ++i)
            shown.push_back(qobject_cast<QPushButton*>(flow->itemAt(i)->widget())->text().toInt());
        return shown;
    };
    EXPECT_EQ(show({1, 2, 3}), (std::vector<int>{1, 2, 3}));
    QPushButton* one = chips.rows()[0];
    EXPECT_EQ(show({2, 4, 1, 3}), (std::vector<int>{2, 4, 1, 3}));
    EXPECT_EQ(show({2, 1}), (std::vector<int>{2, 1}));
    // The button of key 1 survived being moved in one update and the removal of its neighbours in
    // the next.
    EXPECT_EQ(chips.rows()[1], one);
}

// The list shown again from a row's own click, without that row: the button outlives its click and
// goes afterwards.
TEST(KeyedRows, ARowGoneUnderItsOwnClickLivesUntilTheClickIsOver) {
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    VaelKeyedRows<int, QPushButton*> rows{VaelRowPlacement(column)};
    std::vector<int> keys = {1, 2};
    // Declared ahead of its body because a button's click handler calls it again, from inside the
    // list it belongs to.
    std::function<void()> showKeys;
    bool aliveAfterShow = false;
    showKeys = [&] {
        rows.show(
            keys, [](int key) { return key; },
            [&](int key) {
                auto* button = new QPushButton;
                QObject::connect(button, &QPushButton::clicked, button, [&, key, button] {
                    // Swaps the keys 1 and 2, so clicking 1 leaves {2} and drops the very button
                    // being clicked.
                    keys = {3 - key};
                    showKeys();
                    // Reads the button after it was dropped. It must be hidden but still alive,
                    // with its old text, so it was not refilled for another key.
                    aliveAfterShow = !button->isVisible() && button->text() == QString::number(key);
                });
                return button;
            },
            [](QPushButton* button, int key) { button->setText(QString::number(key)); });
    };
    showKeys();
    window.show();
    QApplication::processEvents();
    QPointer<QPushButton> first = rows.rows()[0];
    // click() emits the signal synchronously, so the whole nested update has finished when it
    // returns.
    first->click();
    EXPECT_TRUE(aliveAfterShow);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows.rows()[0]->text(), "2");
    EXPECT_TRUE(first);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(first);
}

// A modal dialog's event loop handles deferred deletions posted in it: a row that goes while one
// is open (its click may be what opened it) waits until it closed.
TEST(KeyedRows, ARowGoneWhileAModalDialogIsOpenWaitsForItToClose) {
    ListFixture f;
    f.show({"a", "b"});
    QPointer<QLabel> a = f.rows.rows()[0].label;
    // Starts as true so that the test fails if the timer's code does not run.
    bool deletedInsideTheDialog = true;
    QDialog dialog(f.window.get());
    // Fires once exec() has started its event loop, so the update happens while the dialog is
    // open.
    QTimer::singleShot(0, &dialog, [&] {
        f.show({"b"});
        // Delivers the deletions posted so far inside the dialog's loop. A label already posted
        // for deletion would go here, so it has to be held back until later.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        deletedInsideTheDialog = !a;
        dialog.accept();
    });
    dialog.exec();
    EXPECT_FALSE(deletedInsideTheDialog);
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->isHidden());
    // With the dialog closed, one more update and one delivery of deferred deletions are enough
    // for the waiting label to go.
    f.show({"b", "c"});
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(a);
    EXPECT_EQ(f.shownInLayout(), (Keys{"b", "c"}));
}

}  // namespace
}  // namespace vael
