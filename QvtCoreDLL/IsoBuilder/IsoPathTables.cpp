// Both pairs of path tables: every directory of a hierarchy once, ordered by
// its parent's number and then by its identifier (ISO 9660) or long name
// (Joliet), numbered by that order, in a little-endian and a big-endian copy.
#include <algorithm>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "Base/LittleEndian.h"
#include "Base/QvtAssert.h"
#include "QvtCoreDLL/IsoBuilder/ISOException.h"
#include "QvtCoreDLL/IsoBuilder/IsoJoliet.h"
#include "QvtCoreDLL/IsoBuilder/IsoLayout.h"

namespace Qvt {
namespace {

constexpr uint32_t kLargestParentNumber = 65535;

// The identifiers of the path-table order: unsigned bytes, a prefix first.
bool IdentifierBefore(const IsoDirectory* a, const IsoDirectory* b)
{
    const std::string_view left(a->self->record.identifier, a->self->record.identifierLength);
    const std::string_view right(b->self->record.identifier, b->self->record.identifierLength);
    return left < right; // char_traits<char> compares as unsigned char
}

// The Joliet identifiers of the path-table order: big-endian units compared
// as unsigned bytes, a prefix first.
bool JolietNameBefore(const IsoDirectory* a, const IsoDirectory* b)
{
    uint8_t left[2 * kIsoJolietNameMax];
    uint8_t right[2 * kIsoJolietNameMax];
    return std::string_view(reinterpret_cast<const char*>(left), IsoJolietIdentifier(a->self->Name(), left)) <
           std::string_view(reinterpret_cast<const char*>(right), IsoJolietIdentifier(b->self->Name(), right));
}

// The order in which the table lists a hierarchy's directories: the root,
// then the children of each listed directory in turn, each family sorted.
// This is the one order in which every directory is sorted by its parent's
// number and then by its name, the numbers being the positions.
template <typename ChildrenOf, typename Before>
std::vector<IsoDirectory*> PathTableOrder(IsoDirectory* root, ChildrenOf childrenOf, Before before)
{
    std::vector<IsoDirectory*> order{root};
    std::vector<IsoDirectory*> family;
    for (size_t i = 0; i < order.size(); ++i) {
        family.clear();
        childrenOf(order[i], family);
        std::stable_sort(family.begin(), family.end(), before);
        order.insert(order.end(), family.begin(), family.end());
    }
    return order;
}

// One record into both tables at `offset`; returns the offset after it.
uint32_t PutRecord(uint8_t* l, uint8_t* m, uint32_t offset, std::string_view identifier, uint32_t extent,
                   uint32_t parent)
{
    if (parent > kLargestParentNumber)
        throw ISOException(eIsoFailure_PathTableParent);
    const auto put = [&](uint8_t* record, bool bigEndian) {
        record[0] = static_cast<uint8_t>(identifier.size());
        record[1] = 0;
        if (bigEndian) {
            IsoPutBE32(record + 2, extent);
            IsoPutBE16(record + 6, static_cast<uint16_t>(parent));
        } else {
            StoreLE32(record + 2, extent);
            StoreLE16(record + 6, static_cast<uint16_t>(parent));
        }
        std::memcpy(record + 8, identifier.data(), identifier.size());
    };
    put(l + offset, false);
    put(m + offset, true);
    return offset + 8 + static_cast<uint32_t>(identifier.size() + (identifier.size() & 1));
}

void SizeTables(CArray<uint8_t>& l, CArray<uint8_t>& m, uint32_t sectors)
{
    const uint32_t bytes = sectors * kIsoSectorBytes;
    for (CArray<uint8_t>* table : {&l, &m}) {
        const CErrorState error = table->SetSize(bytes);
        if (error.IsError())
            throw CComboError(error);
        std::memset(table->Data(), 0, bytes);
    }
}

} // namespace

void IsoLayout::IsoBuildPathTables()
{
    IsoDirectory* root = mBuilder.Root();
    const std::vector<IsoDirectory*> order = PathTableOrder(
        root,
        [](IsoDirectory* directory, std::vector<IsoDirectory*>& family) {
            for (IsoDirectory* child = directory->firstChild; child != nullptr; child = child->next) {
                if (!child->IsHiddenFromIso())
                    family.push_back(child);
            }
        },
        IdentifierBefore);
    if (order.size() != mDirectoryCount)
        throw ISOException(eIsoFailure_NotInPathTable);

    for (size_t i = 0; i < order.size(); ++i)
        order[i]->pathIndex = static_cast<uint32_t>(i + 1);
    SizeTables(mPathTables.l, mPathTables.m, mPathTables.sectors);
    uint32_t offset = 0;
    for (const IsoDirectory* directory : order) {
        const std::string_view identifier =
            directory == root ? std::string_view("\0", 1)
                              : std::string_view(directory->self->record.identifier,
                                                 directory->self->record.identifierLength);
        QVT_ASSERT(offset + 8 + identifier.size() <= mBuilder.PathTableSize());
        offset = PutRecord(mPathTables.l.Data(), mPathTables.m.Data(), offset, identifier, directory->extent,
                           directory->parent->pathIndex);
    }
    QVT_ASSERT(offset == mBuilder.PathTableSize());
}

void IsoLayout::IsoBuildJolietPathTables()
{
    IsoDirectory* root = mBuilder.Root();
    IsoDirectory* relocation = mBuilder.RelocationDirectory();
    // The folders of the relocation folder show at their first places.
    std::unordered_map<const IsoDirectory*, std::vector<IsoDirectory*>> relocatedInto;
    if (relocation != nullptr) {
        for (IsoDirectory* moved = relocation->firstChild; moved != nullptr; moved = moved->next)
            relocatedInto[JolietParent(moved)].push_back(moved);
    }
    const std::vector<IsoDirectory*> order = PathTableOrder(
        root,
        [&](IsoDirectory* directory, std::vector<IsoDirectory*>& family) {
            for (IsoDirectory* child = directory->firstChild; child != nullptr; child = child->next) {
                if (!child->IsHiddenFromJoliet())
                    family.push_back(child);
            }
            const auto moved = relocatedInto.find(directory);
            if (moved != relocatedInto.end())
                family.insert(family.end(), moved->second.begin(), moved->second.end());
        },
        JolietNameBefore);
    if (order.size() != mJolietDirectoryCount)
        throw ISOException(eIsoFailure_NotInPathTable);

    for (size_t i = 0; i < order.size(); ++i)
        order[i]->jolietPathIndex = static_cast<uint32_t>(i + 1);
    SizeTables(mJolietPathTables.l, mJolietPathTables.m, mJolietPathTables.sectors);
    uint32_t offset = 0;
    for (const IsoDirectory* directory : order) {
        uint8_t name[2 * kIsoJolietNameMax];
        const std::string_view identifier =
            directory == root ? std::string_view("\0", 1)
                              : std::string_view(reinterpret_cast<const char*>(name),
                                                 IsoJolietIdentifier(directory->self->Name(), name));
        QVT_ASSERT(offset + 8 + identifier.size() <= mBuilder.JolietPathTableSize());
        offset = PutRecord(mJolietPathTables.l.Data(), mJolietPathTables.m.Data(), offset, identifier,
                           directory->jolietExtent, JolietParent(directory)->jolietPathIndex);
    }
    QVT_ASSERT(offset == mBuilder.JolietPathTableSize());
}

} // namespace Qvt
