#pragma once
// The plan editor's small controls that Qt has no stock widget for: a stepper that shows a value
// it did not clamp, a switch, a segmented picker, a disclosure group and a path label cut in the
// middle. Each reports input through a callback and shows what it is told; none keeps a value.

#include "VaelBackupApp/Studio/PlanDraft.hpp"

#include <QCheckBox>
#include <QLabel>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QToolButton;
class QVBoxLayout;

namespace vael {

class VaelButton;

// A check box's or tool button's text as written: "&" would mark a shortcut letter instead.
inline QString withoutMnemonic(QString text) { return text.replace('&', "&&"); }

// Its label on the leading side, "−" and "+" on the trailing side ("stepDown", "stepUp").
class PlanEditorStepper final : public QWidget {
public:
    explicit PlanEditorStepper(QWidget* parent = nullptr);
    // `up` is true for "+".
    std::function<void(bool up)> onStep;
    // A value outside the range is shown as it is; a step brings it into the range.
    void show(std::int64_t value, StepperRange range, const QString& label);
    QLabel* label() const { return label_; }

private:
    QLabel* label_;
    QToolButton* down_;
    QToolButton* up_;
};

// A check box drawn as a switch, its text before it.
class PlanEditorSwitch final : public QCheckBox {
public:
    explicit PlanEditorSwitch(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& position) const override;
};

// One glass button per option, the chosen one active; buttons are named "segment-<tag>".
class PlanEditorSegments final : public QWidget {
public:
    PlanEditorSegments(const std::vector<std::pair<std::string, QString>>& tagsAndLabels, QWidget* parent = nullptr);
    std::function<void(const std::string& tag)> onChoose;
    void showChosen(const std::string& tag);

private:
    std::vector<std::pair<std::string, VaelButton*>> buttons_;
};

// A header that opens and closes the content below it ("disclosureHeader").
class PlanEditorDisclosure final : public QWidget {
public:
    PlanEditorDisclosure(const QString& title, const std::string& symbolName, int titlePixelSize,
                         QWidget* parent = nullptr);
    QVBoxLayout* contentLayout() const { return contentLayout_; }
    bool isExpanded() const;
    void setExpanded(bool expanded);

private:
    QToolButton* header_;
    QWidget* content_;
    QVBoxLayout* contentLayout_;
};

// A danger-coloured outline drawn over a control Save Plan refused ("fieldMark"). It lies on the
// control as a child that follows its size and lets every click through.
class PlanEditorFieldMark final : public QWidget {
public:
    explicit PlanEditorFieldMark(QWidget* control);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};

// One line of text cut in the middle to the width it is given.
class PlanEditorElidedLabel final : public QLabel {
public:
    explicit PlanEditorElidedLabel(const QString& text, QWidget* parent = nullptr);
    const QString& fullText() const { return full_; }
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString full_;
};

}  // namespace vael
