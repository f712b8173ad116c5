/*
 * Nests two layouts: the outer one, without margins, stretches the ground over the whole owner,
 * and the inner one, on the ground, carries the caller's margin and spacing.
 */
#include "VaelBackupApp/Screens/StudioGround.hpp"

#include "VaelKit/Design/VaelProductPalette.hpp"
#include "VaelKitUI/Glass/VaelGroundBackground.hpp"

#include <QVBoxLayout>

namespace vael {

QVBoxLayout* layStudioGround(QWidget& owner, int margin, int spacing) {
    auto* ground = new VaelGroundBackground(VaelProductPalette::deepEmerald, &owner);
    // The owner must not have a layout yet, since a widget takes only one.
    auto* outer = new QVBoxLayout(&owner);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(ground);
    auto* column = new QVBoxLayout(ground);
    column->setContentsMargins(margin, margin, margin, margin);
    column->setSpacing(spacing);
    return column;
}

}  // namespace vael
