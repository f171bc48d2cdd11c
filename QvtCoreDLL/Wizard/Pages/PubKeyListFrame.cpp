/*
 * Implements the key list's view as a four-column tree. Each row stores, under a user role in
 * column 0, the index of the model record it shows, so rows sorted by name keep their link to the
 * records. The model drives the view through Clear, AddRow and SelectRow. Selection changes in the
 * tree go back to the model's SelectionChanged as those record indexes.
 */
#include "QvtCoreDLL/Wizard/Pages/PubKeyListFrame.h"

#include <QHeaderView>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace Qvt {
namespace {

// Holds the record index, stored only in column 0.
constexpr int kRecordRole = Qt::UserRole;

// The record of the row that holds `index`.
uint32_t RecordOf(const QModelIndex& index)
{
    // An index from any column reads the record from its row's column 0.
    return index.siblingAtColumn(0).data(kRecordRole).toUInt();
}

} // namespace

TfrmPubKeyList::TfrmPubKeyList(QWidget* parent, IPkiPageAccess& pki)
    : QWidget(parent), lvPubKeyList(new QTreeWidget(this)), mModel(*this, pki)
{
    setObjectName(QStringLiteral("frmPubKeyList"));
    resize(kWidth, kHeight);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(lvPubKeyList);

    lvPubKeyList->setObjectName(QStringLiteral("lvPubKeyList"));
    lvPubKeyList->setRootIsDecorated(false);
    lvPubKeyList->setUniformRowHeights(true);
    lvPubKeyList->setSelectionBehavior(QAbstractItemView::SelectRows);
    // With whole-row single selection, each change carries at most one row on each side.
    lvPubKeyList->setSelectionMode(QAbstractItemView::SingleSelection);
    lvPubKeyList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvPubKeyList->setHeaderLabels(
        {QStringLiteral("公钥密码"), QStringLiteral("算法"), QStringLiteral("大小"), QStringLiteral("位置")});
    lvPubKeyList->header()->setSectionsClickable(false);
    lvPubKeyList->header()->setStretchLastSection(false);
    const int widths[] = {160, 60, 60, 200};
    for (int column = 0; column < 4; ++column)
        lvPubKeyList->setColumnWidth(column, widths[column]);
    for (const int centred : {1, 2})
        lvPubKeyList->headerItem()->setTextAlignment(centred, Qt::AlignCenter);
    QPalette white = lvPubKeyList->palette();
    white.setColor(QPalette::Base, Qt::white);
    lvPubKeyList->setPalette(white);

    // A change of row arrives as the old row's deselection, then the new
    // row's selection.
    QObject::connect(lvPubKeyList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
                     [this](const QItemSelection& selected, const QItemSelection& deselected) {
                         for (const QModelIndex& index : deselected.indexes()) {
                             // A selected row yields one index per column; taking only column 0
                             // reports the row once, so a row's four indexes make one call.
                             if (index.column() == 0)
                                 mModel.SelectionChanged(RecordOf(index), false);
                         }
                         // Deselections go first, so on a row change the context's identifier is
                         // zeroed and then set to the new key's.
                         for (const QModelIndex& index : selected.indexes()) {
                             if (index.column() == 0)
                                 mModel.SelectionChanged(RecordOf(index), true);
                         }
                     });
}

void TfrmPubKeyList::Clear()
{
    // Clearing the selection first reports the old row's deselection while its item and record
    // index still exist.
    lvPubKeyList->clearSelection();
    lvPubKeyList->clear();
}

void TfrmPubKeyList::AddRow(const SPubKeyRow& row)
{
    auto* item = new QTreeWidgetItem(lvPubKeyList);
    item->setText(0, QString::fromStdString(row.name));
    // The record index is the model's array position, not the row's position after sorting.
    item->setData(0, kRecordRole, row.record);
    item->setText(1, QString::fromStdString(row.algorithm));
    item->setText(2, QString::fromStdString(row.size));
    item->setText(3, QString::fromStdString(row.location));
    for (const int centred : {1, 2})
        item->setTextAlignment(centred, Qt::AlignCenter);
}

void TfrmPubKeyList::SelectRow(uint32_t record)
{
    // Rows are sorted by name, so the row is found by its stored record; if no row matches,
    // nothing is selected.
    for (int i = 0; i < lvPubKeyList->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = lvPubKeyList->topLevelItem(i);
        if (item->data(0, kRecordRole).toUInt() == record) {
            // In single-selection mode this also selects the row, which emits selectionChanged and
            // so reaches the model.
            lvPubKeyList->setCurrentItem(item);
            lvPubKeyList->scrollToItem(item);
            return;
        }
    }
}

} // namespace Qvt
