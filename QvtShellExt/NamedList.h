// The lists the shell extension's menus are built from, as the class
// library's string lists held them: each entry a text "name=value" with an
// attached 32-bit value, looked up by the name part.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace Qvt {

struct SNamedEntry {
    std::string text;
    uint32_t value = 0;

    // The part before the first "=" (the whole text without one).
    std::string_view Name() const;
    // The part after it (empty without one).
    std::string_view Value() const;
};

class CNamedList {
public:
    void Add(std::string text, uint32_t value) { mEntries.push_back({std::move(text), value}); }
    void Clear() { mEntries.clear(); }
    // By text, byte order.
    void Sort();
    // The first entry whose name is `name`.
    std::optional<SNamedEntry> Find(std::string_view name) const;

    const std::vector<SNamedEntry>& Entries() const { return mEntries; }
    size_t Count() const { return mEntries.size(); }

private:
    std::vector<SNamedEntry> mEntries;
};

} // namespace Qvt
