// The image builder window's file list: the entries of the folder the
// window shows, in the four view styles of the system's list view (large
// icons, small icons, list, and the report with its four columns). Two Qt
// views share one model and one selection: a list view for the first three
// styles and a tree view for the report. Each entry's type name and icon
// come from the desktop's file types, fetched when the entry is first shown.
#pragma once

#include <QAbstractTableModel>
#include <QFileIconProvider>
#include <QHash>
#include <QListView>
#include <QIcon>
#include <QList>
#include <QMimeDatabase>
#include <QStackedWidget>
#include <QStringList>
#include <QTreeView>

#include <functional>
#include <vector>

#include "QvtCoreDLL/ImageBuilder/ImageBuilderTreeModel.h"

class QAbstractItemDelegate;
class QAbstractItemView;
class QItemSelectionModel;

namespace Qvt {

// Type names and icons of entries, as the shell's file information gave
// them: the type's description from the MIME database and its icon, each
// icon kept once per type.
class CShellFileInfo {
public:
    // Fills the entry's typeName and imageIndex unless they are filled.
    void Fetch(FileInfoNode& entry);
    QIcon Icon(int imageIndex) const { return mIcons.value(imageIndex); }
    // The icons of a folder, closed and (selected) open.
    QIcon FolderIcon() const;

private:
    QMimeDatabase mTypes;
    QFileIconProvider mProvider;
    QHash<QString, int> mIndexOfType;
    QList<QIcon> mIcons;
};

// The rows of one folder: its folders, then its files.
class CFileListModel final : public QAbstractTableModel {
public:
    enum EColumn { colName, colType, colSize, colTime, colCount };

    CFileListModel(CShellFileInfo& shell, QObject* parent);

    void ShowRows(std::vector<FileInfoNode*> rows);
    FileInfoNode* Entry(int row) const;
    // The entry's row; -1 when it is not listed.
    int Row(const FileInfoNode* entry) const;
    // The entry's texts changed.
    void Refresh(const FileInfoNode* entry);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

private:
    CShellFileInfo& mShell;
    std::vector<FileInfoNode*> mRows;
};

// `lvFileNameList`: the two views behind one name.
class TFileListView final : public QStackedWidget {
public:
    enum class EViewStyle { Icon, SmallIcon, List, Report };

    TFileListView(CFileListModel& model, QWidget* parent);

    void SetViewStyle(EViewStyle style);
    EViewStyle ViewStyle() const { return mStyle; }
    // The view of the current style.
    QAbstractItemView* CurrentView() const;
    QItemSelectionModel* Selection() const { return mSelection; }

    // The selected entries, in row order.
    std::vector<FileInfoNode*> SelectedEntries() const;
    // The entry with the keyboard focus, or null.
    FileInfoNode* FocusedEntry() const;
    bool IsEditing() const;
    // Selects the row alone, scrolls it into view and edits its caption.
    void EditRow(int row);
    // Makes the delegate that edits captions, one for each view (a
    // delegate's editor signals reach every view it serves).
    void SetItemDelegates(const std::function<QAbstractItemDelegate*()>& make);

    // What the views report; each is set by the window.
    std::function<void(const QStringList& paths)> onDrop;       // local files dropped on the list
    std::function<void()> onDeleteKey;                          // Delete released without Shift, Ctrl or Alt
    std::function<void(FileInfoNode& entry)> onOpen;            // an entry double-clicked
    std::function<void(const QPoint& globalPosition)> onPopup;  // the context menu asked for

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Attach(QAbstractItemView* view);

    // The views tell whether a caption is being edited.
    template <typename View>
    class CView final : public View {
    public:
        using View::View;
        bool IsEditing() const { return this->state() == QAbstractItemView::EditingState; }
    };

    CFileListModel& mModel;
    CView<QListView>* mIconView;
    CView<QTreeView>* mReportView;
    QItemSelectionModel* mSelection;
    EViewStyle mStyle = EViewStyle::Report;
};

} // namespace Qvt
