// A fixture for the tests of whole images: builds through the builder's call
// interface over a file system in memory, with a fixed clock and zone, writes
// into a memory sink and reads the image back with the test reader.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "QvtCoreDLL/IsoBuilder/IsoBuilderApi.h"
#include "QvtCoreDLL/IsoBuilder/tests/IsoTestReader.h"
#include "QvtCoreDLL/IsoBuilder/tests/IsoTestStreams.h"
#include "QvtCoreDLL/IsoBuilder/tests/IsoTestSupport.h"

namespace Qvt::test {

// Local time `hours` east of UTC.
IsoLocalTimeFunction IsoFixedZone(int hours);

// The record (file or directory) at `path` of a hierarchy; fails the test
// when there is none.
const IsoReadRecord& IsoFind(const IsoReadHierarchy& hierarchy, const std::string& path);
std::vector<std::string> IsoPaths(const std::vector<IsoReadRecord>& records);

class IsoImageTest : public testing::Test {
protected:
    IsoImageTest() { UseZone(0); }
    ~IsoImageTest() override { IsoBuilderFree(); }

    // The builds read local time `hours` east of UTC.
    void UseZone(int hours);

    // Starts a build (IsoBuilderReset over `seams`) with the volume
    // identifier, runs `add`, lays out and writes into `sink`; the image is
    // then read back into `volume`, and the reader must accept it.
    void Build(const std::function<void()>& add, const std::string& volumeIdentifier = "CDROM");

    IsoMemoryFileSource files;
    IsoBuilderSeams seams = IsoTestSeams(files); // what each build reads
    IsoMemorySink sink;
    IsoReadVolume volume;
    std::vector<std::string> problems;
};

} // namespace Qvt::test
