/*
 * Splits an entry's text at its first "=" into name and value, sorts the list by whole text, and
 * finds an entry by name with a linear scan that returns a copy of it.
 */
#include "QvtShellExt/NamedList.h"

#include <algorithm>

namespace Qvt {

std::string_view SNamedEntry::Name() const
{
    const std::string_view all = text;
    return all.substr(0, all.find('='));
}

std::string_view SNamedEntry::Value() const
{
    const size_t equals = text.find('=');
    return equals == std::string::npos ? std::string_view() : std::string_view(text).substr(equals + 1);
}

void CNamedList::Sort()
{
    // Entries with equal text keep the order Add gave them.
    std::stable_sort(mEntries.begin(), mEntries.end(),
                     [](const SNamedEntry& a, const SNamedEntry& b) { return a.text < b.text; });
}

std::optional<SNamedEntry> CNamedList::Find(std::string_view name) const
{
    for (const SNamedEntry& entry : mEntries) {
        if (entry.Name() == name)
            return entry;
    }
    return std::nullopt;
}

} // namespace Qvt
