#pragma once
// The toast capsule at the foot of the studio window. A success lets every click through to what
// lies beneath it and goes by itself; a failure, or a warning (a run that did not start or was
// held back), carries a close button ("dismissToast") and stays until it is pressed. Its text
// wraps, inside a word where one is wider than a line (a long name or path), within the window's
// width, and is cut with "…" after four lines: the close button is always in reach.

#include "VaelBackupApp/Studio/StudioViewState.hpp"

#include <QWidget>

#include <functional>
#include <optional>

class QToolButton;

namespace vael {

class StudioToast : public QWidget {
    Q_OBJECT
public:
    explicit StudioToast(QWidget* parent = nullptr);

    // Hidden for nothing.
    void setState(const std::optional<StudioToastState>& state);
    const std::optional<StudioToastState>& state() const { return state_; }
    // The close button of a failure.
    std::function<void()> onDismiss;
    QToolButton* dismissButton() const { return dismiss_; }
    QRect symbolRect() const;
    QSize sizeHint() const override;
    // The message as drawn, line by line.
    QStringList shownLines() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QFont messageFont() const;
    int trailingWidth() const;
    // The widest the text may be: its own limit, and what the window leaves.
    int textWidthLimit() const;
    std::optional<StudioToastState> state_;
    QToolButton* dismiss_;
};

}  // namespace vael
