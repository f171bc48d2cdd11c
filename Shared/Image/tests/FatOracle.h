// The outside tools that judge a formatted FAT volume: fsck.fat (dosfstools)
// checks it and reports the layout it derives, blkid (util-linux) names its
// type and serial, and mtools writes to it and reads it back. Each check
// takes a flat image file and returns a gtest assertion result that carries
// the tool's output when it fails.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "Shared/Image/FatLayout.h"
#include "TestSupport/ShellCommand.h"

namespace Qvt::test {

// `fsck.fat -n -v`: the only complaint allowed is the label that lives in
// the boot sector only (exit code 1 for it); the FAT type, FAT size, data
// start and cluster count it derives must be those of `layout`.
testing::AssertionResult FsckAccepts(const std::string& image, const FatData& layout);

// `blkid -p -o export`: a vfat volume of `layout`'s FAT type whose UUID is
// `serial`.
testing::AssertionResult BlkidAccepts(const std::string& image, const FatData& layout, uint32_t serial);

// Makes a folder, copies a file of several clusters into it, reads it back
// and lists it with mtools, shows the boot sector with minfo, then checks
// the volume again with fsck.fat.
testing::AssertionResult MtoolsRoundTrip(const std::string& image, const FatData& layout);

// All three.
testing::AssertionResult OraclesAccept(const std::string& image, const FatData& layout, uint32_t serial);

} // namespace Qvt::test
