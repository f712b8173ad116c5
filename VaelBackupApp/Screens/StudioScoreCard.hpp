#pragma once
// The protection-score card at the foot of the sidebar, painted from its view state.

#include "VaelBackupApp/Studio/StudioViewState.hpp"

#include <QWidget>

namespace vael {

class StudioScoreCard : public QWidget {
    Q_OBJECT
public:
    explicit StudioScoreCard(QWidget* parent = nullptr);

    void setState(const StudioScoreCardState& state);
    const StudioScoreCardState& state() const { return state_; }
    // Where the score text and the bar's filled part are drawn.
    QRect scoreRect() const;
    QRect barFillRect() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StudioScoreCardState state_;
};

}  // namespace vael
