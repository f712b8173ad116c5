#pragma once
// The demo's window: every component of the kit as a titled section on the glass ground, in a
// wrapping, scrolling column. A section is any widget; adding one is one call.

#include "VaelKit/Design/VaelProductPalette.hpp"

#include <QString>
#include <QWidget>

class QScrollArea;

namespace vael {

class VaelFlowLayout;
class VaelGroundBackground;

class ComponentGallery : public QWidget {
    Q_OBJECT
public:
    explicit ComponentGallery(VaelProductPalette palette, QWidget* parent = nullptr);

    // Adds a glass card titled `title` around `content` (the gallery takes ownership). `note`, when
    // not empty, is a line of secondary text under the title.
    void addSection(const QString& title, QWidget* content, const QString& note = {});

    // The height the window needs to show every section at `width`, without scrolling.
    int heightToShowAll(int width) const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    VaelGroundBackground* ground_;
    QScrollArea* scroll_;
    QWidget* sheet_;
    VaelFlowLayout* sections_;
};

// A label in one of the glass text colours.
QWidget* galleryLabel(const QString& text, bool secondary = false);

}  // namespace vael
