#pragma once
// The list of log entries in the version-and-logs view: a model over the entries, a delegate that
// draws each as a row of time, level, category and message, and a list as tall as its rows (the
// view around it scrolls). Double-clicking a row opens its message read-only, for selecting and
// copying part of it.

#include "VaelKit/Logging/VaelAppLogger.hpp"

#include <QAbstractListModel>
#include <QColor>
#include <QListView>
#include <QStyledItemDelegate>

#include <vector>

namespace vael::feedbackui {

class LogEntryModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    void setEntries(std::vector<VaelLogEntry> entries);
    const std::vector<VaelLogEntry>& entries() const { return entries_; }

    int rowCount(const QModelIndex& parent = {}) const override;
    // DisplayRole: the message.
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    std::vector<VaelLogEntry> entries_;
};

// "09:15:42" from "2024-03-01T09:15:42.123Z": up to eight characters after the first "T", or the
// first eight when there is none.
QString logTimeText(const std::string& timestamp);

class LogEntryList : public QListView {
    Q_OBJECT
public:
    LogEntryList(QColor accent, QWidget* parent = nullptr);
    LogEntryModel* entryModel() const { return model_; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    static constexpr int rowSpacing = 4;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    LogEntryModel* model_;
};

}  // namespace vael::feedbackui
