#pragma once
// The toast capsule at the foot of the studio window. It lets every click through to what lies
// beneath it.

#include "VaelBackupApp/Studio/StudioViewState.hpp"

#include <QWidget>

#include <optional>

namespace vael {

class StudioToast : public QWidget {
    Q_OBJECT
public:
    explicit StudioToast(QWidget* parent = nullptr);

    // Hidden for nothing.
    void setState(const std::optional<StudioToastState>& state);
    const std::optional<StudioToastState>& state() const { return state_; }
    QRect symbolRect() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont messageFont() const;
    std::optional<StudioToastState> state_;
};

}  // namespace vael
