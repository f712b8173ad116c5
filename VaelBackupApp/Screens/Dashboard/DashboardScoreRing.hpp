#pragma once
// The score ring of the dashboard's health card: a full track, the score's arc from twelve
// o'clock clockwise, and the score with "/100" in the middle.

#include "VaelBackupApp/Studio/DashboardViewState.hpp"

#include <QWidget>

namespace vael {

class DashboardScoreRing : public QWidget {
    Q_OBJECT
public:
    static constexpr int side = 84;
    static constexpr qreal lineWidth = 10;

    explicit DashboardScoreRing(QWidget* parent = nullptr);
    void setState(const DashboardHeroState& state);
    const DashboardHeroState& state() const { return state_; }
    // The circle the track and the arc are stroked along.
    QRectF ringRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    DashboardHeroState state_;
};

}  // namespace vael
