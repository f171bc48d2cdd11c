// The image list's rows: one record per known image, in list order, shown
// in four columns (name, kind, mount state, folder) by the report view and
// by the icon and list views, which share the model and its selection.
// Rows are found by their path ignoring case, with the folding the image
// database compares by, so one image never has two rows.
#pragma once

#include <QAbstractTableModel>
#include <QIcon>
#include <QList>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "QvtMainUI/ImageRowRules.h"
#include "QvtMainUI/MainImageList.h"

namespace Qvt {

class CQvtDeviceMountInfo;
class IConsoleCore;

// A mount info the core made, freed by the core.
struct SMountInfoRelease {
    IConsoleCore* core = nullptr;
    void operator()(CQvtDeviceMountInfo* mountInfo) const;
};
using MountInfoPtr = std::unique_ptr<CQvtDeviceMountInfo, SMountInfoRelease>;

struct ImageNodeInfo {
    std::string imageName;             // the image's full Windows path (UTF-8), never empty
    std::string shownName;             // its Linux form, as the list and the panel show it
    MountInfoPtr mountInfo;            // null when the image cannot be read
    std::vector<uint32_t> mountedDeviceList; // addresses of the own units holding imageName
    SImageKind kind{"", kImageUnreadable}; // its kind text and picture
    std::string mountState;            // "K:\ L:\ " of those units
};

class CImageRowModel final : public QAbstractTableModel {
public:
    enum EColumn { kNameColumn, kKindColumn, kStateColumn, kFolderColumn, kColumnCount };

    CImageRowModel(IConsoleCore& core, QList<QIcon> images, QObject* parent);
    ~CImageRowModel() override;

    int Count() const { return static_cast<int>(mRows.size()); }
    ImageNodeInfo& Row(int row) { return *mRows[static_cast<size_t>(row)]; }
    const ImageNodeInfo& Row(int row) const { return *mRows[static_cast<size_t>(row)]; }

    // The row whose path equals `path` ignoring case; -1 for none.
    int Find(std::string_view path) const;
    // Appends a row for `path`, which no row has yet; answers its index.
    int Append(std::string path);
    void Remove(int row);
    void Clear();
    // The rows [first, last] show their records again.
    void RowsChanged(int first, int last);
    // A fresh mount info for the model's core.
    MountInfoPtr TakeMountInfo(CQvtDeviceMountInfo* mountInfo) const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    // The key rows are found by: the database's case folding of the path,
    // or the path itself where it has none.
    static std::string KeyOf(std::string_view path);

    IConsoleCore& mCore;
    QList<QIcon> mImages;
    std::vector<std::unique_ptr<ImageNodeInfo>> mRows;
    std::unordered_map<std::string, const ImageNodeInfo*> mByKey;
};

} // namespace Qvt
