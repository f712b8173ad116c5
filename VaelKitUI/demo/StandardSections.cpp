/*
 * Fills the gallery with stock Qt widgets holding fixed sample data. Three builders each return a
 * widget without a parent, and the function at the end passes them to the gallery one by one. The
 * list, the table and the picture of the menu take their sizes from the style in force while they
 * are built, so the application look has to be applied before this runs. No signals are connected:
 * a widget reacts only in the ways Qt gives it.
 */
#include "VaelKitUI/demo/StandardSections.hpp"

#include "VaelKitUI/demo/ComponentGallery.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace vael {
namespace {

// Three columns, with the enabled, disabled, checked and unchecked states next to each other for
// comparison.
QWidget* controlsSection() {
    auto* box = new QWidget;
    auto* grid = new QGridLayout(box);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(10);
    grid->setVerticalSpacing(8);
    auto* run = new QPushButton("Run Backup");
    // Being the default matters for the Enter key only in a dialog; here it brings out the style's
    // look for a default button.
    run->setDefault(true);
    auto* disabled = new QPushButton("Disabled");
    disabled->setEnabled(false);
    grid->addWidget(run, 0, 0);
    grid->addWidget(new QPushButton("Cancel"), 0, 1);
    grid->addWidget(disabled, 0, 2);

    auto* combo = new QComboBox;
    combo->addItems({"Daily at 02:00", "Hourly", "Weekly", "Continuous"});
    auto* spin = new QSpinBox;
    spin->setRange(1, 3600);
    spin->setValue(60);
    spin->setSuffix(" s");
    // Spans columns 0 and 1, so the spin box lines up with the third column.
    grid->addWidget(combo, 1, 0, 1, 2);
    grid->addWidget(spin, 1, 2);

    auto* checked = new QCheckBox("Pause on battery");
    checked->setChecked(true);
    auto* off = new QCheckBox("Eject after");
    auto* dimmed = new QCheckBox("Not available");
    dimmed->setEnabled(false);
    grid->addWidget(checked, 2, 0);
    grid->addWidget(off, 2, 1);
    grid->addWidget(dimmed, 2, 2);
    // Radio buttons with the same parent exclude each other, so choosing "Mirror" clears this one.
    // The check boxes above stay independent.
    auto* vault = new QRadioButton("Encrypted vault");
    vault->setChecked(true);
    grid->addWidget(vault, 3, 0);
    grid->addWidget(new QRadioButton("Mirror"), 3, 1);

    auto* slider = new QSlider(Qt::Horizontal);
    // The handle starts at (35 - 10) / (95 - 10), about 29% of the way along.
    slider->setRange(10, 95);
    slider->setValue(35);
    auto* progress = new QProgressBar;
    // A progress bar runs from 0 to 100 unless told otherwise, so this reads as 62%.
    progress->setValue(62);
    grid->addWidget(slider, 4, 0, 1, 2);
    grid->addWidget(progress, 4, 2);
    return box;
}

QWidget* listsSection() {
    auto* box = new QWidget;
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(10);
    auto* list = new QListWidget;
    for (const char* folder : {"Documents", "Photos", "Projects", "Music", "Desktop", "Mail", "Library", "Movies",
                               "Downloads", "Notes"})
        list->addItem(folder);
    list->setCurrentRow(1);
    // Eight whole rows of ten, so the scroll bar shows and no row is cut.
    list->ensurePolished();
    // The frame is added on both sides. With rows of 20 and a frame of 1 the height is 8 * 20 + 2
    // * 1 = 162. The row height comes from the polished font, which is why polishing comes first.
    list->setFixedSize(150, 8 * list->sizeHintForRow(0) + 2 * list->frameWidth());
    row->addWidget(list, 0, Qt::AlignTop);

    auto* table = new QTableWidget(6, 3);
    table->setHorizontalHeaderLabels({"Snapshot", "Files", "Size"});
    const char* rows[][3] = {{"a1f3c9", "12 408", "1.2 GB"}, {"77be02", "12 396", "1.2 GB"},
                             {"c0d4e1", "11 950", "1.1 GB"}, {"5e9a7b", "11 902", "1.1 GB"},
                             {"0b3f66", "10 377", "980 MB"}, {"9d21aa", "9 816", "912 MB"}};
    // The bounds must match both the size given to the table and the array above. The table takes
    // ownership of each item.
    for (int r = 0; r < 6; ++r)
        for (int c = 0; c < 3; ++c) table->setItem(r, c, new QTableWidgetItem(rows[r][c]));
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    table->setAlternatingRowColors(true);
    table->selectRow(0);
    // Comes after the cells are filled, since it measures their text. The last column then
    // stretches over what is left of the width.
    table->resizeColumnsToContents();
    // The table is sized below to hold all its rows, so neither scroll bar is wanted.
    table->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    table->ensurePolished();
    int rowsHeight = 0;
    for (int r = 0; r < table->rowCount(); ++r) rowsHeight += table->rowHeight(r);
    // Header, rows and both frame edges: a header of 24, six rows of 30 and a frame of 1 give 24 +
    // 180 + 2 = 206.
    table->setFixedSize(250, table->horizontalHeader()->sizeHint().height() + rowsHeight + 2 * table->frameWidth());
    row->addWidget(table, 0, Qt::AlignTop);
    return box;
}

// A menu is a window of its own, so the picture shows what it draws.
QLabel* pictureOf(QWidget* window) {
    // The order matters: polishing sets the font and margins, `adjustSize` uses them to give the
    // unshown window its size, and `grab` then renders at that size without opening it.
    window->ensurePolished();
    window->adjustSize();
    auto* label = new QLabel;
    label->setPixmap(window->grab());
    return label;
}

QWidget* menusSection() {
    auto* box = new QWidget;
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    auto* bar = new QMenuBar;
    // Keeps the bar inside this widget on platforms that would otherwise move it to the system's
    // menu bar.
    bar->setNativeMenuBar(false);
    QMenu* vault = bar->addMenu("Vault");
    vault->addAction("Verify Vault");
    vault->addAction("Restore…");
    vault->addSeparator();
    QAction* prune = vault->addAction("Prune");
    prune->setCheckable(true);
    prune->setChecked(true);
    vault->addAction("Unlock")->setEnabled(false);
    bar->addMenu("Plans");
    bar->addMenu("Help");
    column->addWidget(bar);

    auto* row = new QHBoxLayout;
    row->setSpacing(12);
    // The picture is taken once, so every action must already be in the menu; a later change would
    // show in the live menu but not here.
    row->addWidget(pictureOf(vault), 0, Qt::AlignTop);
    auto* group = new QGroupBox("Destination");
    auto* inside = new QVBoxLayout(group);
    inside->addWidget(new QLineEdit("/media/backup"));
    auto* placeholder = new QLineEdit;
    placeholder->setPlaceholderText("Secondary vault");
    inside->addWidget(placeholder);
    row->addWidget(group, 0, Qt::AlignTop);
    column->addLayout(row);

    auto* tabs = new QTabWidget;
    tabs->addTab(new QLabel("Sources and exclusions"), "General");
    tabs->addTab(new QWidget, "Schedule");
    tabs->addTab(new QWidget, "Retention");
    tabs->setFixedHeight(70);
    column->addWidget(tabs);
    return box;
}

}  // namespace

// The order of the calls is the order in which the sections are handed over. The third argument, a
// note, is left out where the title says enough.
void addStandardSections(ComponentGallery& gallery) {
    gallery.addSection("Standard controls", controlsSection(), "Ordinary Qt widgets in the application look");
    gallery.addSection("Standard lists and tables", listsSection());
    gallery.addSection("Standard menus, group box and tabs", menusSection());
}

}  // namespace vael
