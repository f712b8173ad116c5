/*
 * Fills two gallery sections, one of brand marks and one of emblems. Each is a plain widget with a
 * row layout, built first and then handed to the gallery, which takes ownership, so nothing is
 * kept here.
 */
#include "VaelKitUI/demo/EmblemSections.hpp"

#include "VaelKitUI/Brand/VaelBrandMark.hpp"
#include "VaelKitUI/Emblems/VaelAppEmblem.hpp"
#include "VaelKitUI/demo/ComponentGallery.hpp"

#include <QHBoxLayout>
#include <QWidget>

namespace vael {

void addEmblemSections(ComponentGallery& gallery) {
    // Has no parent until addSection takes it; the row layout gives the marks to this widget.
    auto* marks = new QWidget;
    auto* markRow = new QHBoxLayout(marks);
    markRow->addWidget(new VaelBrandMark(56, VaelBrandMarkStyle::app(VaelAppIdentity::vaelBackup)));
    markRow->addWidget(new VaelBrandMark(56, VaelBrandMarkStyle::zantherSuite()));
    markRow->addWidget(new VaelBrandMark(32, VaelBrandMarkStyle::app(VaelAppIdentity::vaelBackup)));
    // Takes up the spare width, so the marks stay together at the left.
    markRow->addStretch();
    gallery.addSection("Brand mark", marks, "The program's own mark, the suite mark, a small mark");

    auto* emblems = new QWidget;
    auto* emblemRow = new QHBoxLayout(emblems);
    for (const auto identity : {VaelAppIdentity::vaelBackup, VaelAppIdentity::vaelBeam, VaelAppIdentity::vaelDisk,
                                VaelAppIdentity::vaelFocus, VaelAppIdentity::vaelJournal, VaelAppIdentity::vaelChart})
        emblemRow->addWidget(new VaelAppEmblem(identity, 40, false));
    // Template images take the text colour, as in a menu bar.
    emblemRow->addWidget(new VaelAppEmblem(VaelAppIdentity::vaelBackup, 20, true));
    emblemRow->addStretch();
    gallery.addSection("Emblems", emblems, "Emblems at 40 pt, and a template image at 20 pt");
}

}  // namespace vael
