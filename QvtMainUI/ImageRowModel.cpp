/*
 * Keeps the list's rows as owned records in a vector, with a map from each path's folded key to
 * its record for lookups that ignore case. Append, Remove and Clear change both containers between
 * Qt's begin and end notifications, so every attached view sees a consistent model. data answers
 * the display, tooltip and icon roles from a record's fields. Mount infos sit in unique_ptrs whose
 * deleter gives them back to the core.
 */
#include "QvtMainUI/ImageRowModel.h"

#include <algorithm>

#include "Base/QvtAssert.h"
#include "Platform/Registry/RegName.h"
#include "Platform/Text/ShownPath.h"
#include "QvtMainUI/ConsoleCore.h"
#include "QvtMainUI/DeviceTreeRules.h"
#include "QvtMainUI/Utf8Text.h"

namespace Qvt {

void SMountInfoRelease::operator()(CQvtDeviceMountInfo* mountInfo) const
{
    // An empty pointer is skipped, so rows whose image could not be read free nothing.
    if (mountInfo != nullptr)
        core->QvtFreeMountInfo(mountInfo);
}

CImageRowModel::CImageRowModel(IConsoleCore& core, QList<QIcon> images, QObject* parent)
    : QAbstractTableModel(parent), mCore(core), mImages(std::move(images))
{
}

CImageRowModel::~CImageRowModel() = default;

std::string CImageRowModel::KeyOf(std::string_view path)
{
    std::string folded;
    uint32_t utf16Length = 0;
    // When folding fails, the raw path becomes the key, so such a path matches only its exact
    // bytes.
    return Registry::FoldName(path, folded, utf16Length) ? folded : std::string(path);
}

int CImageRowModel::Find(std::string_view path) const
{
    const auto found = mByKey.find(KeyOf(path));
    if (found == mByKey.end())
        return -1;
    // The map gives the record, not its index, because indexes shift on Remove; a linear search
    // over the vector finds its current position.
    const auto at = std::find_if(mRows.begin(), mRows.end(),
                                 [record = found->second](const auto& row) { return row.get() == record; });
    return static_cast<int>(at - mRows.begin());
}

int CImageRowModel::Append(std::string path)
{
    QVT_ASSERT(!path.empty() && Find(path) < 0);
    auto record = std::make_unique<ImageNodeInfo>();
    record->imageName = std::move(path);
    record->shownName = Text::ShownPath(record->imageName);
    // The row starts with no mount info but already carries this core's deleter, and it shows as
    // unreadable until a refresh fills it.
    record->mountInfo = MountInfoPtr(nullptr, SMountInfoRelease{&mCore});
    const int row = Count();
    beginInsertRows(QModelIndex(), row, row);
    // The map stores the record's own address, which stays valid after the unique_ptr moves into
    // the vector.
    mByKey.emplace(KeyOf(record->imageName), record.get());
    mRows.push_back(std::move(record));
    endInsertRows();
    return row;
}

void CImageRowModel::Remove(int row)
{
    QVT_ASSERT(row >= 0 && row < Count());
    beginRemoveRows(QModelIndex(), row, row);
    // The key is erased first, because Row(row) refers to the record that the next line destroys.
    mByKey.erase(KeyOf(Row(row).imageName));
    mRows.erase(mRows.begin() + row);
    endRemoveRows();
}

void CImageRowModel::Clear()
{
    beginResetModel();
    mByKey.clear();
    mRows.clear();
    endResetModel();
}

void CImageRowModel::RowsChanged(int first, int last)
{
    // An empty range emits nothing; for example, refreshing all rows of an empty list passes 0 and
    // -1.
    if (first <= last)
        emit dataChanged(index(first, 0), index(last, kColumnCount - 1));
}

MountInfoPtr CImageRowModel::TakeMountInfo(CQvtDeviceMountInfo* mountInfo) const
{
    return MountInfoPtr(mountInfo, SMountInfoRelease{&mCore});
}

int CImageRowModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : Count();
}

int CImageRowModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : kColumnCount;
}

QVariant CImageRowModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= Count())
        return {};
    const ImageNodeInfo& row = Row(index.row());
    // Only the name column has an icon; an icon index outside mImages yields an empty icon through
    // value().
    if (role == Qt::DecorationRole && index.column() == kNameColumn)
        return mImages.value(row.kind.icon);
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (index.column()) {
    case kNameColumn:
        // The name column displays just the file name, while its tooltip shows the whole shown
        // path.
        return role == Qt::ToolTipRole ? Utf8(row.shownName) : Utf8(WindowsFileName(row.shownName));
    case kKindColumn:
        return Utf8(row.kind.text);
    case kStateColumn:
        return Utf8(row.mountState);
    case kFolderColumn:
        return Utf8(WindowsFolder(row.shownName));
    default:
        return {};
    }
}

QVariant CImageRowModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    static const char* const kCaptions[kColumnCount] = {"名称", "类型", "状态", "路径"};
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= kColumnCount)
        return {};
    return QString::fromUtf8(kCaptions[section]);
}

Qt::ItemFlags CImageRowModel::flags(const QModelIndex& index) const
{
    // Rows are chosen and dragged, never edited.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsDragEnabled : Qt::NoItemFlags;
}

} // namespace Qvt
