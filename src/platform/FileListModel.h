#pragma once
// The list's model: five columns over the Rows, bytes decoded for display
// only. Rows arrive a batch at a time and are sorted in place.

#include "platform/ImageList.h"
#include "scan/DateTime.h"
#include "scan/Rows.h"

#include <QAbstractTableModel>
#include <QStringList>

#include <functional>
#include <optional>
#include <string>

namespace platform {

// The text shown for a cell's bytes: UTF-8 where it is, U+FFFD where it is
// not, and control characters as their visible symbols so that a newline in
// a name cannot break the row.
QString DisplayText(std::string_view bytes);

class FileListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    explicit FileListModel(ImageList& images, QObject* parent = nullptr);

    void SetCaptions(const QStringList& captions);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;

    // Adopts the batch's Rows; each gets its own image, made from its icon
    // reference by iconFor.
    void Append(scan::RowBatch&& batch, const std::function<QIcon(int32_t)>& iconFor);
    // Removes every Row (and image) in one update.
    void Clear();
    // Orders the Rows by column; returns the first cell that could not be
    // read, if any. Rows and their images move together. A long list is
    // ordered beside the window, which keeps painting meanwhile.
    std::optional<std::string> Sort(int column, const scan::DateSeparators& seps);

    const scan::RowStore& Rows() const { return rows_; }
    // For tests and the rare Row made by hand.
    scan::RowStore& MutableRows() { return rows_; }
    void ResetFromRows();

private:
    ImageList& images_;
    scan::RowStore rows_;
    QStringList captions_;
};

} // namespace platform
