// A choice box of a wizard page: a read-only drop-down list whose entries
// each carry an id (a cipher, mode, compressor or level id). Pages fill,
// select and store by these ids, never by an entry's position. The form's
// combo box with its label, or a headless box in tests.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Qvt {

// One entry: the id it carries and its text (UTF-8).
struct SIdEntry {
    int32_t id;
    std::string text;
};

class IIdChoiceBox {
public:
    virtual ~IIdChoiceBox() = default;
    // Replaces the entries; none is selected afterwards.
    virtual void Fill(const std::vector<SIdEntry>& entries) = 0;
    // Selects the entry carrying `id`; when none carries it, no entry is
    // selected.
    virtual void Select(int32_t id) = 0;
    // The id of the selected entry; none when no entry is selected.
    virtual std::optional<int32_t> SelectedId() const = 0;
    // Enables or disables the box together with its label.
    virtual void SetEnabled(bool enabled) = 0;
};

} // namespace Qvt
