#pragma once
// The one sheet of a kind a presenter shows at a time, following its view model: a new sheet
// replaces the one shown, and what is still shown goes with the presenter.

#include <QPointer>

#include <utility>

namespace vael {

template <class Sheet>
class StudioPresentedSheet {
public:
    StudioPresentedSheet() = default;
    ~StudioPresentedSheet() {
        if (sheet_) delete sheet_.data();
    }
    StudioPresentedSheet(const StudioPresentedSheet&) = delete;
    StudioPresentedSheet& operator=(const StudioPresentedSheet&) = delete;

    // The sheet shown now, else null.
    Sheet* get() const { return sheet_; }
    explicit operator bool() const { return !sheet_.isNull(); }

    void show(Sheet* sheet) {
        sheet_ = sheet;
        sheet->show();
    }

    // Hides the sheet shown, if any, and lets it go once its events are done.
    void close() {
        // Taken first: hiding may reach the view model's observers again.
        QPointer<Sheet> sheet = std::exchange(sheet_, nullptr);
        if (!sheet) return;
        sheet->hide();
        sheet->deleteLater();
    }

private:
    QPointer<Sheet> sheet_;
};

}  // namespace vael
