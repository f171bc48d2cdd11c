#include "QvtCoreDLL/Wizard/Pages/PubKeyListModel.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "Shared/include/Halvorn/KeyInfoText.h"

namespace Qvt {
namespace {

// A record as the list prepares it for the library to fill.
SPubKeyInfo EmptyRecord()
{
    SPubKeyInfo record{};
    record.reserved1 = 1;
    record.reserved3 = 1;
    return record;
}

// Names compare with ASCII capitals as small letters; other bytes as they
// are.
bool NameBefore(const std::string& a, const std::string& b)
{
    const auto folded = [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte;
    };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char x, char y) { return folded(x) < folded(y); });
}

bool AllZero(const uint8_t* id)
{
    return std::all_of(id, id + sizeof SPubKeyInfo::keyId, [](uint8_t b) { return b == 0; });
}

} // namespace

PubKeyListModel::PubKeyListModel(IPubKeyListView& view, IPkiPageAccess& pki) : mView(view), mPki(pki)
{
    // Without the room the first fill makes it.
    (void)ResizeKeys(kInitialRoom);
}

CErrorState PubKeyListModel::ResizeKeys(uint32_t count)
{
    const CErrorState error = mKeys.SetSize(count);
    // Also the records a fill before left: the library writes only the
    // records it has, whatever count it answers.
    std::fill_n(mKeys.Data(), mKeys.Size(), EmptyRecord());
    return error;
}

CErrorState PubKeyListModel::FillKeyList(CDynHalvornHelper& helper, const uint8_t* keyIds, uint32_t idCount,
                                         SKeySelectors selectors)
{
    mView.Clear();
    mKeyCount = 0;
    uint32_t count = 0;
    CErrorState error = mPki.EnumKeys(helper, nullptr, count, selectors);
    if (error.IsntError())
        error = ResizeKeys(count);
    if (error.IsntError())
        error = mPki.EnumKeys(helper, mKeys.Data(), count, selectors);
    if (error.IsError())
        return error;
    // A library that answers more keys the second time wrote no more than
    // the array holds.
    mKeyCount = std::min(count, mKeys.Size());
    ShowRows(keyIds, idCount);
    return {};
}

void PubKeyListModel::ShowRows(const uint8_t* keyIds, uint32_t idCount)
{
    std::vector<SPubKeyRow> rows;
    rows.reserve(mKeyCount);
    for (uint32_t i = 0; i < mKeyCount; ++i) {
        const SPubKeyInfo& record = mKeys[i];
        const uint32_t bits = record.keyBits;
        rows.push_back({KeyInfoText(record.name, sizeof record.name),
                        KeyInfoText(record.algorithm, sizeof record.algorithm), std::to_string(bits),
                        KeyInfoText(record.location, sizeof record.location), i});
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const SPubKeyRow& a, const SPubKeyRow& b) { return NameBefore(a.name, b.name); });
    for (const SPubKeyRow& row : rows)
        mView.AddRow(row);

    if (keyIds == nullptr)
        return;
    for (uint32_t i = 0; i < mKeyCount; ++i) {
        for (uint32_t k = 0; k < idCount; ++k) {
            const uint8_t* id = keyIds + size_t{k} * sizeof SPubKeyInfo::keyId;
            if (!AllZero(id) && std::memcmp(mKeys[i].keyId, id, sizeof SPubKeyInfo::keyId) == 0) {
                mView.SelectRow(i);
                return;
            }
        }
    }
}

void PubKeyListModel::SelectionChanged(uint32_t record, bool selected)
{
    if (record < mKeyCount && OnSelect)
        OnSelect(*this, mKeys[record], selected);
}

} // namespace Qvt
