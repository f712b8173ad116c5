#pragma once
// A pop-up button whose chosen entry is cut with an ellipsis when the button is narrower than it
// (a snapshot id in the middle, a name at its end), with the whole entry as the tooltip then (in
// place of the picker's own); its list opens wide enough to show every entry whole.

#include <QComboBox>

namespace vael {

class VaelElidingComboBox : public QComboBox {
    Q_OBJECT
public:
    explicit VaelElidingComboBox(Qt::TextElideMode mode = Qt::ElideRight, QWidget* parent = nullptr);

    // The chosen entry as the button shows it.
    QString shownText() const;
    bool isCurrentTextElided() const { return shownText() != currentText(); }

    void showPopup() override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    int textRoom() const;

    Qt::TextElideMode mode_;
};

}  // namespace vael
