// A folder entry's fields as the file-system view sees them: its attributes
// and times read out, and the stamps an entry gets when it is made, written
// to, or given new times or attributes. Only the entry's 32 bytes change;
// writing its folder back is the caller's.
#pragma once

#include <cstdint>

#include "Platform/FileSystem/FileSystem.h"

namespace Qvt::Fs::Fat {

// The view's attributes of the entry `entry`, whose file has the number `id`.
void ReadEntryAttributes(const uint8_t* entry, uint64_t id, SFileAttributes& attributes);

// A fresh entry with `attributes` and first cluster `cluster`, made now;
// its name is left blank.
void StampNewEntry(uint8_t* entry, uint8_t attributes, uint32_t cluster);
// Written now: the write and access times, and the archive bit.
void StampEntryWrite(uint8_t* entry);
// The times given (null: left as they are).
void StampEntryTimes(uint8_t* entry, const STime* modified, const STime* accessed);
// The three attributes a user sets; the others are kept.
void MarkEntryAttributes(uint8_t* entry, bool readOnly, bool hidden, bool system);

} // namespace Qvt::Fs::Fat
