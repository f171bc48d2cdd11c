// Room in a record's list of nested records (or of values). A new record
// allocates nothing; its list takes its initial capacity the first time it
// holds something and then grows by the array's rule.
#pragma once

#include <algorithm>
#include <cstdint>

#include "Base/ErrorState.h"
#include "Base/QvtArray.h"

namespace Qvt {

// Makes the array hold at least `count` elements; -99998 when it cannot grow.
template <typename T, int n>
CErrorState ReserveRecords(CArray<T, n>& array, uint32_t count, uint32_t initialCapacity)
{
    if (count <= array.Size())
        return {};
    return array.SetSize(std::max(count, initialCapacity));
}

// Imports `count` records back to back from `used` on into the first places
// of the list, which holds that many; each is first handed to
// `prepare(record, index)` (its owner, its place). Stops at the first
// failure.
template <typename T, int n, typename Prepare>
CErrorState ImportRecords(CArray<T, n>& records, uint32_t count, const uint8_t* buffer, uint32_t bufferLength,
                          uint32_t& used, Prepare prepare)
{
    CErrorState error;
    for (uint32_t i = 0; i < count && error.IsntError(); ++i) {
        prepare(records[i], i);
        error = records[i].Import(buffer, bufferLength, used);
    }
    return error;
}

// Exports the first `count` records back to back after what `used` already
// covers; stops at the first failure.
template <typename T, int n>
CErrorState ExportRecords(const CArray<T, n>& records, uint32_t count, uint8_t* buffer, uint32_t bufferLength,
                          uint32_t& used)
{
    CErrorState error;
    for (uint32_t i = 0; i < count && error.IsntError(); ++i)
        error = records[i].Export(buffer, bufferLength, used);
    return error;
}

// The bytes the first `count` records take when exported.
template <typename T, int n>
uint32_t RecordsExportSize(const CArray<T, n>& records, uint32_t count)
{
    uint32_t size = 0;
    for (uint32_t i = 0; i < count; ++i)
        size += records[i].GetSizeForExport();
    return size;
}

} // namespace Qvt
