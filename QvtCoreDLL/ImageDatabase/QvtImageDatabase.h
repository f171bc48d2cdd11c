// The image database: the user's list of image files (control files and ISO
// files, by full path) that the main console shows. It lives in the
// registry, HKCU "Software\Brennix\Qvtarken\ImageDatabase", one sub-key per
// entry named by its position ("0", "1", ...) holding the path as
// "ImageName". A caller loads it, reads and changes it in memory and saves it
// back, all under the image database mutex, which every process takes.
//
// Paths are UTF-8; two that differ only in letter case (Unicode simple case
// folding, as registry names compare) are the same entry. Sizes count bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "Base/ErrorState.h"
#include "Base/QvtMemory.h"

class CQvtImageDatabase : public Qvt::CErrorState, public Qvt::CHeapObject {
public:
    // Empty and not loaded.
    CQvtImageDatabase() = default;

    bool IsLoaded() const { return mLoaded; }

    // Replaces the list by the registry's entries and marks the database
    // loaded; creates the key when it is missing. Sub-keys named by a
    // decimal number come first, in numeric order, then any other names in
    // the registry's order; a sub-key without a non-empty "ImageName" string
    // gives no entry. -99976 when the key can neither be opened nor created,
    // or cannot be listed: the database stays as it was.
    Qvt::CErrorState Load();

    // Replaces the registry's sub-keys by the list, numbered from 0. An entry
    // whose write fails is left out (the next entry takes its number), the
    // others are written, and the result is -99976; so is a key that can
    // neither be opened nor created (nothing written), or an old sub-key that
    // cannot be deleted.
    Qvt::CErrorState Save() const;

    uint32_t Count() const { return static_cast<uint32_t>(mImageList.size()); }

    // Copies entry `index` with its NUL into the buffer: -99975 for an index
    // at or past the count, -99980 (buffer untouched) when the entry's bytes
    // and NUL do not fit in `bufferSize`.
    Qvt::CErrorState GetItem(uint32_t index, char* buffer, uint32_t bufferSize) const;

    bool Contains(std::string_view path) const;
    // Appends the path: -99975 when the list holds it already, {-99994, 1113}
    // for text that is not UTF-8.
    Qvt::CErrorState Add(std::string_view path);
    // Removes the entry equal to the path: -99975 when there is none.
    Qvt::CErrorState Remove(std::string_view path);

private:
    struct SEntry {
        std::string path;
        std::string folded; // the form entries compare by
    };

    // The entry equal to a folded path, or the list's end.
    std::vector<SEntry>::const_iterator Find(std::string_view folded) const;

    bool mLoaded = false;
    std::vector<SEntry> mImageList;
};
