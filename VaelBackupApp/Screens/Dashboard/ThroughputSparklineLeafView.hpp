#pragma once
// The live throughput graph under the dashboard's open throughput card. It alone observes the
// live progress state, so progress records redraw it and nothing else on the dashboard; the
// card creates it when it opens and deletes it when it closes.

#include "VaelBackupApp/Studio/DashboardViewState.hpp"
#include "VaelBackupApp/Studio/StudioObservable.hpp"

#include <QWidget>

namespace vael {

class LiveBackupProgressState;

class ThroughputSparklineLeafView : public QWidget {
    Q_OBJECT
public:
    static constexpr int graphHeight = 54;

    ThroughputSparklineLeafView(LiveBackupProgressState& progress, VaelLanguage language, QWidget* parent = nullptr);

    const ThroughputSparklineState& state() const { return state_; }
    // Where the line is drawn; empty while the empty text shows.
    QRect graphRect() const;
    // The line's points in this widget's coordinates.
    std::vector<QPointF> linePoints() const;
    // The points of either of the state's shapes (the rate stored has one too), likewise.
    std::vector<QPointF> pointsOf(const SparklineVectorShape& shape) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    int rateRowHeight() const;
    QFont rateFont() const;
    QFont peakFont() const;

    LiveBackupProgressState& progress_;
    VaelLanguage language_;
    ThroughputSparklineState state_;
    StudioObservation observation_;
};

}  // namespace vael
