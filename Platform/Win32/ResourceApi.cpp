/*
 * Reads the resource table that a resource library's module handle points at. FindResourceA scans
 * that table for an entry of the given numbered type and id, and hands out the entry's own address
 * as the HRSRC. LoadResource and SizeofResource read that entry back, and LockResource passes the
 * data pointer through unchanged.
 */
#include "Platform/Win32/ResourceApi.h"

#include "Base/LastError.h"
#include "Base/Win32Error.h"

namespace Qvt::Win32 {
namespace {

// A handle counts as a resource module only if it is non-null and its first field holds the magic.
// Anything else answers null, which FindResourceA reports as ERROR_RESOURCE_DATA_NOT_FOUND.
const SResourceModule* ModuleTable(HMODULE module)
{
    const auto* table = static_cast<const SResourceModule*>(module);
    return table != nullptr && table->magic == kResourceModuleMagic ? table : nullptr;
}

// A numbered name or type: the number sits in the pointer's low 16 bits.
bool IsNumber(LPCSTR name)
{
    // For example, MAKEINTRESOURCEA(2) is the pointer value 2, which shifted right by 16 gives 0.
    return (reinterpret_cast<uintptr_t>(name) >> 16) == 0;
}

WORD NumberOf(LPCSTR name)
{
    return static_cast<WORD>(reinterpret_cast<uintptr_t>(name));
}

const SResourceEntry* EntryOf(HRSRC resource)
{
    return reinterpret_cast<const SResourceEntry*>(resource);
}

} // namespace

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type)
{
    const SResourceModule* table = ModuleTable(module);
    if (table == nullptr) {
        SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return nullptr;
    }
    if (!IsNumber(type)) {
        SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
        return nullptr;
    }
    bool typeFound = false;
    for (DWORD i = 0; i < table->count; ++i) {
        const SResourceEntry& entry = table->entries[i];
        if (entry.type != NumberOf(type))
            continue;
        typeFound = true;
        // The first matching entry wins. A string name never matches, so a known type with a
        // string name ends as ERROR_RESOURCE_NAME_NOT_FOUND.
        if (IsNumber(name) && entry.id == NumberOf(name))
            return reinterpret_cast<HRSRC>(const_cast<SResourceEntry*>(&entry));
    }
    SetLastError(typeFound ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
    return nullptr;
}

HGLOBAL LoadResource(HMODULE, HRSRC resource)
{
    if (resource == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // The module argument is ignored; the entry alone locates the data.
    return const_cast<BYTE*>(EntryOf(resource)->data);
}

LPVOID LockResource(HGLOBAL data)
{
    return data;
}

DWORD SizeofResource(HMODULE, HRSRC resource)
{
    if (resource == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return EntryOf(resource)->size;
}

} // namespace Qvt::Win32
