// The key list: a frame whose list view lvPubKeyList shows the public keys
// the library finds, one row each with the key's name ("公钥密码"), its
// algorithm ("算法"), its size ("大小") and where it lives ("位置"), and
// reports the user's selection changes to its owner (a click into empty
// space deselects). Its logic is the PubKeyListModel.
#pragma once

#include <QWidget>

#include "QvtCoreDLL/Wizard/Pages/PubKeyListModel.h"

class QTreeWidget;

namespace Qvt {

class TfrmPubKeyList final : public QWidget, public IPubKeyListView {
public:
    static constexpr int kWidth = 419;
    static constexpr int kHeight = 199;

    TfrmPubKeyList(QWidget* parent, IPkiPageAccess& pki);

    PubKeyListModel& Model() { return mModel; }
    QTreeWidget* ListView() const { return lvPubKeyList; }

    // IPubKeyListView.
    void Clear() override;
    void AddRow(const SPubKeyRow& row) override;
    void SelectRow(uint32_t record) override;

private:
    QTreeWidget* lvPubKeyList;
    PubKeyListModel mModel;
};

} // namespace Qvt
