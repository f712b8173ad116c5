#pragma once
// A square widget showing an identity's emblem from the renderer at backing scale 2, whatever
// the display. A template emblem is tinted with the widget's text colour.

#include "VaelKit/Identity/VaelAppIdentity.hpp"

#include <QWidget>

namespace vael {

class VaelAppEmblem : public QWidget {
    Q_OBJECT
public:
    VaelAppEmblem(VaelAppIdentity app, qreal size, bool asTemplate, QWidget* parent = nullptr);

    VaelAppIdentity app() const { return app_; }
    qreal emblemSize() const { return size_; }
    bool asTemplate() const { return asTemplate_; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    VaelAppIdentity app_;
    qreal size_;
    bool asTemplate_;
};

}  // namespace vael
