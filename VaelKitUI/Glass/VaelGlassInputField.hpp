#pragma once
// The glass styling for text fields: no bezel of its own, 12.5-point text in textPrimary, the given
// padding, over a surface2 continuous rounded rectangle with a 1-point borderSubtle border. The
// look does not change with focus, editing or the enabled state, and the styling adds no
// behaviour of its own.

#include <QtGlobal>

class QLineEdit;

namespace vael {

// Restyles `field` in place and returns it, so it reads as a modifier at the construction site.
QLineEdit* vaelGlassInputField(QLineEdit* field, qreal cornerRadius, qreal horizontalPadding, qreal verticalPadding);

}  // namespace vael
