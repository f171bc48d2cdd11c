// What an image wipe destroys, decided before anything is written: the
// chosen file and, for a control file (".QVT"), the data files its mount
// info names. The user confirms the plan, and the wipe then touches exactly
// its targets, which it checks again as it opens them.
//
// A control file may name any path as a data file, so an entry is wiped only
// when it is one of the image's data files by the format's rules: a regular
// file (not a link, folder, device or FIFO) whose size equals the length its
// record gives. Every other entry is refused and left as it is; a missing one
// is only skipped. A file named twice, by any texts, or the control file
// named as its own data file, is wiped once, matched by identity.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "QvtCoreDLL/ImageWiper/WipeFiles.h"

namespace Qvt {

enum class EWipeFate : uint8_t {
    Wipe,    // overwritten and deleted
    Merged,  // the chosen file or an earlier entry's file, wiped there
    Missing, // skipped with a warning
    Refused, // not the image's data file: a warning, left untouched
    Blocked, // cannot be opened: the wipe stops there, before any write
};

struct SWipeEntry {
    std::string path;     // as the image stores it (code page 936, Windows form)
    std::string hostPath; // as the user sees it (UTF-8, a Linux path when it has one)
    std::string name;     // the last part of the path (UTF-8)
    EWipeFate fate = EWipeFate::Blocked;
    SWipeFileFacts facts;      // what the name stood for
    uint64_t recordedSize = 0; // a data file's length in the mount info
};

struct WipePlan {
    // The chosen file is a control file whose mount info cannot be read:
    // nothing is wiped.
    bool damaged = false;
    SWipeEntry chosen;
    // The entries of the data-file set, in order.
    std::vector<SWipeEntry> dataFiles;

    // Whether running the plan writes anything: the chosen file is sound
    // and no entry blocks the wipe.
    bool WillWrite() const;
    // Bytes of one pass over every target.
    uint64_t BytesPerPass() const;
};

// The plan for `chosenPath` (UTF-8, Windows form, as the wizard's context
// holds it), looking at the names through `files`.
WipePlan BuildWipePlan(std::string_view chosenPath, IWipeFileSystem& files);

// Why an entry that is not wiped stays: "不存在", "是符号链接", ... (UTF-8).
std::string FateReason(const SWipeEntry& entry);

} // namespace Qvt
