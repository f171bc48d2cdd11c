// Room in a record's list of nested records (or of values). A new record
// allocates nothing; its list takes its initial capacity the first time it
// holds something and then grows by the array's rule.
#pragma once

#include <algorithm>
#include <cstdint>

#include "Shared/Common/ErrorState.h"
#include "Shared/Common/QvtArray.h"

namespace Qvt {

// Makes the array hold at least `count` elements; -99998 when it cannot grow.
template <typename T, int n>
CErrorState ReserveRecords(CArray<T, n>& array, uint32_t count, uint32_t initialCapacity)
{
    if (count <= array.Size())
        return {};
    return array.SetSize(std::max(count, initialCapacity));
}

} // namespace Qvt
