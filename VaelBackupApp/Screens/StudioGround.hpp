#pragma once
// The studio's windows, sheets and popover stand on one deep emerald ground, edge to edge.

class QVBoxLayout;
class QWidget;

namespace vael {

// Lays the studio's ground over all of `owner` and returns the column on it, `margin` in from
// every side and `spacing` between its items; the ground is the column's parentWidget().
QVBoxLayout* layStudioGround(QWidget& owner, int margin = 0, int spacing = 0);

}  // namespace vael
