/*
 * Looks up cipher and mode rows in the table this build links, by identifier or by index, and
 * makes new objects from their create functions. The module-wide factory lives in one pointer that
 * CreateInstance sets and DestroyInstance clears. CreateCipherMode makes the cipher, hands it to a
 * new mode through CreateMode, and deletes it if the mode cannot be made, so the caller ends up
 * owning one object or none.
 */
#include "Shared/Cipher/CipherFactory.h"

#include "Base/QvtAssert.h"

namespace Qvt {
namespace {

CCipherFactory* gInstance = nullptr;

// A linear scan in registration order; if two rows share an identifier, the first registered row
// wins.
template <class Row>
bool FindRow(std::span<const Row> rows, int32_t id, Row* info)
{
    QVT_ASSERT(info);
    for (const Row& row : rows) {
        if (row.id == id) {
            *info = row;
            return true;
        }
    }
    return false;
}

// Index 0 is the first registered row, and any index at or past the row count returns false with
// *info untouched.
template <class Row>
bool GetRow(std::span<const Row> rows, uint32_t index, Row* info)
{
    QVT_ASSERT(info);
    if (index >= rows.size())
        return false;
    *info = rows[index];
    return true;
}

// A new object from the row of `id`; on failure *object is null and nothing
// is left behind.
template <class Object, class Row>
CErrorState CreateFromRow(std::span<const Row> rows, int32_t id, Object** object)
{
    QVT_ASSERT(object);
    *object = nullptr;
    Row info;
    if (!FindRow(rows, id, &info))
        return CErrorState(eQvtError_CipherUnsupported);
    QVT_ASSERT(info.newInstanceFunc);
    Object* created = info.newInstanceFunc();
    if (created == nullptr)
        return CErrorState(eQvtError_OutOfMemory);
    // A create function may return an object whose constructor recorded an error; that object is
    // deleted and its error returned, so no half-built object reaches the caller.
    if (created->IsError()) {
        const CErrorState error = created->ErrorState();
        delete created;
        return error;
    }
    *object = created;
    return {};
}

} // namespace

CErrorState CCipherFactory::CreateInstance()
{
    // A second call keeps the existing factory and its table.
    if (gInstance != nullptr)
        return {};
    gInstance = new CCipherFactory(BuildTable());
    if (gInstance == nullptr)
        return CErrorState(eQvtError_OutOfMemory);
    return {};
}

CCipherFactory* CCipherFactory::Instance()
{
    return gInstance;
}

void CCipherFactory::DestroyInstance()
{
    delete gInstance;
    gInstance = nullptr;
}

bool CCipherFactory::GetCipherInfo(uint32_t index, CipherInfo* info) const
{
    return GetRow(mTable.ciphers, index, info);
}

bool CCipherFactory::GetModeInfo(uint32_t index, CipherModeInfo* info) const
{
    return GetRow(mTable.modes, index, info);
}

bool CCipherFactory::FindCipherInfo(int32_t id, CipherInfo* info) const
{
    return FindRow(mTable.ciphers, id, info);
}

bool CCipherFactory::FindModeInfo(int32_t id, CipherModeInfo* info) const
{
    return FindRow(mTable.modes, id, info);
}

CErrorState CCipherFactory::CreateCipher(int32_t id, CCipher** cipher) const
{
    return CreateFromRow(mTable.ciphers, id, cipher);
}

CErrorState CCipherFactory::CreateMode(int32_t id, CCipher* cipher, CCipherMode** mode) const
{
    QVT_ASSERT(cipher);
    const CErrorState error = CreateFromRow(mTable.modes, id, mode);
    // The mode takes the cipher only on success, so on failure the caller still owns it.
    if (error.IsntError())
        (*mode)->SetCipher(cipher);
    return error;
}

CErrorState CCipherFactory::CreateCipherMode(int32_t modeId, int32_t cipherId,
                                             CCipherMode** mode) const
{
    QVT_ASSERT(mode);
    *mode = nullptr;
    CCipher* cipher = nullptr;
    // The cipher is made first, so when both identifiers are unknown the result is the cipher's
    // -99966.
    CErrorState error = CreateCipher(cipherId, &cipher);
    if (error.IsError())
        return error;
    error = CreateMode(modeId, cipher, mode);
    if (error.IsError())
        delete cipher;
    return error;
}

} // namespace Qvt
