/*
 * Helpers for whole-image tests: a fixed-offset zone seam, a Build that drives the builder's call
 * interface from reset through writing into a memory sink and then reads the image back, and
 * lookups over the records read back.
 */
#include "QvtCoreDLL/IsoBuilder/tests/IsoImageSupport.h"

namespace Qvt::test {

IsoLocalTimeFunction IsoFixedZone(int hours)
{
    return [hours](int64_t time, std::tm& local) {
        // The moment is shifted by the offset and then broken down as UTC, so the fields show wall
        // time; with hours 8, 21:00 UTC becomes 05:00 the next day.
        local = IsoUtcTime(time + int64_t{hours} * 3600);
        return true;
    };
}

void IsoImageTest::UseZone(int hours)
{
    seams.localTime = IsoFixedZone(hours);
}

void IsoImageTest::Build(const std::function<void()>& add, const std::string& volumeIdentifier)
{
    IsoBuilderReset(seams);
    IsoSetOption(0, volumeIdentifier);
    add();
    IsoBuildLayout();
    IsoWriteImage(&sink);
    // The problems list is cleared here, so each Build reports only the problems of its own image.
    problems.clear();
    volume = IsoReadImage(sink.image, problems);
    EXPECT_EQ(problems, std::vector<std::string>{});
    EXPECT_EQ(sink.image.size(), uint64_t{IsoGetTotalSectors()} * 2048);
}

const IsoReadRecord& IsoFind(const IsoReadHierarchy& hierarchy, const std::string& path)
{
    for (const auto* records : {&hierarchy.directories, &hierarchy.files}) {
        for (const IsoReadRecord& record : *records) {
            if (record.path == path)
                return record;
        }
    }
    ADD_FAILURE() << "no record " << path;
    // Once the failure is recorded, a static empty record gives callers a valid reference to read.
    static const IsoReadRecord none;
    return none;
}

std::vector<std::string> IsoPaths(const std::vector<IsoReadRecord>& records)
{
    std::vector<std::string> paths;
    for (const IsoReadRecord& record : records)
        paths.push_back(record.path);
    return paths;
}

} // namespace Qvt::test
