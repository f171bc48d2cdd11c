// The key list's logic: the public keys the library finds on the smart
// cards and in the certificates, one row each, and the user's selection
// reported to the list's owner. The records are the library's, so they are
// outside input: the rows never read past a text field or past the record
// array, whatever count the library answers, and a row carries its
// record's index, so the order the rows are shown in (by name) never
// changes which key a row means.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "Base/ErrorState.h"
#include "Base/QvtArray.h"
#include "QvtCoreDLL/Wizard/Pages/PkiPageAccess.h"
#include "Shared/include/Halvorn/HalvornTypes.h"

class CDynHalvornHelper;

namespace Qvt {

// One row: the key's name (the row's caption), its algorithm, its size in
// decimal and where it lives, all UTF-8, and the index of its record.
struct SPubKeyRow {
    std::string name;
    std::string algorithm;
    std::string size;
    std::string location;
    uint32_t record;
};

// The list on screen, or a headless list in tests.
class IPubKeyListView {
public:
    virtual ~IPubKeyListView() = default;
    // Removes every row.
    virtual void Clear() = 0;
    // Adds a row below the others.
    virtual void AddRow(const SPubKeyRow& row) = 0;
    // Selects the row of record `record` (a user's selection is reported
    // the same way: SelectionChanged).
    virtual void SelectRow(uint32_t record) = 0;
};

class PubKeyListModel {
public:
    // The record array's room before the first fill.
    static constexpr uint32_t kInitialRoom = 3;

    // The owner's handler of a selection change: the list, the row's
    // record, and whether the row became selected.
    using SelectHandler = std::function<void(PubKeyListModel& list, const SPubKeyInfo& record, bool selected)>;

    PubKeyListModel(IPubKeyListView& view, IPkiPageAccess& pki);
    PubKeyListModel(const PubKeyListModel&) = delete;
    PubKeyListModel& operator=(const PubKeyListModel&) = delete;

    // Fills the list with the keys the library enumerates with `selectors`,
    // sorted by name (case aside), equal names in record order. `keyIds`
    // (`idCount` identifiers of 32 bytes, or null) are the keys to select:
    // the first row whose record carries one of them is selected; an
    // identifier of zeros names no key. A failure leaves the list empty: the
    // library's answer mapped (1 -99987, -499989 -99940, -499995 -99980,
    // any other {-99500, answer}), or -99998 for a count the record array
    // cannot hold.
    CErrorState FillKeyList(CDynHalvornHelper& helper, const uint8_t* keyIds, uint32_t idCount,
                            SKeySelectors selectors);

    // The row of record `record` became selected or deselected (a change
    // of row arrives as a deselection, then a selection); reported to
    // OnSelect when it is set.
    void SelectionChanged(uint32_t record, bool selected);

    // Rows shown.
    uint32_t KeyCount() const { return mKeyCount; }
    const SPubKeyInfo& Record(uint32_t index) const { return mKeys[index]; }

    SelectHandler OnSelect;

private:
    // Resizes the record array to `count` records; new records are empty.
    CErrorState ResizeKeys(uint32_t count);
    void ShowRows(const uint8_t* keyIds, uint32_t idCount);

    IPubKeyListView& mView;
    IPkiPageAccess& mPki;
    uint32_t mKeyCount = 0;
    CArray<SPubKeyInfo, 0> mKeys;
};

} // namespace Qvt
