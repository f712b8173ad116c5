#pragma once
// One line of text that never spills or is cut bare: what does not fit its width is replaced by an
// ellipsis (at the end, or in the middle for paths and ids), and the whole text is then offered as
// the label's tooltip unless the label has a tooltip of its own. The label asks its layout for the
// whole text's width but can be given less.

#include <QLabel>

namespace vael {

class VaelElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit VaelElidedLabel(Qt::TextElideMode mode = Qt::ElideRight, QWidget* parent = nullptr);

    void setFullText(const QString& text);
    const QString& fullText() const { return full_; }
    bool isElided() const { return text() != full_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void elide();

    QString full_;
    Qt::TextElideMode mode_;
};

}  // namespace vael
