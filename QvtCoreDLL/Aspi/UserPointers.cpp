/*
 * Keeps one process-wide table, guarded by a mutex, that maps 32-bit tokens to a buffer pointer
 * and its length. A token object registers its buffer under the next free nonzero number when
 * built and removes the entry when destroyed. ResolveUserPointer looks a token up under the same
 * lock, so a token resolves only while its object lives.
 */
#include "QvtCoreDLL/Aspi/UserPointers.h"

#include <mutex>
#include <new>
#include <unordered_map>

namespace Qvt {
namespace {

struct Buffer {
    void* data;
    uint32_t length;
};

struct PointerTable {
    std::mutex lock;
    QvtUserPtr32 next = 1;
    std::unordered_map<QvtUserPtr32, Buffer> buffers;
};

PointerTable& Table()
{
    static PointerTable table;
    return table;
}

} // namespace

CUserPointerToken::CUserPointerToken(void* data, uint32_t length) : mToken(0)
{
    if (data == nullptr)
        return;
    PointerTable& table = Table();
    std::lock_guard guard(table.lock);
    // The cap keeps at least 0xFFFF of the 2^32 - 1 nonzero numbers free, so the search below
    // always ends.
    if (table.buffers.size() >= 0xFFFF'0000u)
        throw std::bad_alloc();
    // Tokens wrap around, skipping 0 and those still in use.
    while (table.next == 0 || table.buffers.contains(table.next))
        ++table.next;
    mToken = table.next++;
    table.buffers.emplace(mToken, Buffer{data, length});
}

CUserPointerToken::~CUserPointerToken()
{
    if (mToken == 0)
        return;
    PointerTable& table = Table();
    std::lock_guard guard(table.lock);
    table.buffers.erase(mToken);
}

bool ResolveUserPointer(QvtUserPtr32 token, void*& data, uint32_t& length)
{
    data = nullptr;
    length = 0;
    PointerTable& table = Table();
    std::lock_guard guard(table.lock);
    const auto found = table.buffers.find(token);
    if (found == table.buffers.end())
        return false;
    data = found->second.data;
    length = found->second.length;
    return true;
}

} // namespace Qvt
