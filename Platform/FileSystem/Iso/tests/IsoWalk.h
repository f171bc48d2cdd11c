// Every folder of a file system listed and every file read, from the root:
// what the reader's tests compare with outside tools and what its fuzz target
// does to each input. A budget bounds the work on a volume whose folders
// share their directories.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <string>

#include "Platform/FileSystem/FileSystem.h"

namespace Qvt::test {

struct SWalked {
    Fs::SFileAttributes attributes;
    std::string data; // a file's bytes, as far as they read
    int error = 0;    // of listing the folder or reading the file
};

// Paths ("/a/b", the root left out) to what was found there.
using WalkedTree = std::map<std::string, SWalked>;

WalkedTree WalkFileSystem(Fs::IFileSystem& fileSystem, size_t budget = std::numeric_limits<size_t>::max(),
                          uint64_t largestRead = std::numeric_limits<uint64_t>::max());

} // namespace Qvt::test
