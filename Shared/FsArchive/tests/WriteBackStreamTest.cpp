// The archive builder's write-back stream under the cipher stream: the file
// receives exactly the bytes that the cipher stream writing straight into it
// leaves, in a few long writes; reads see what was written; a failed write
// reaches the caller. And the paced progress: what the dialog shows after
// gathered reports is what every report would have left, pieces of a large
// member and the last report pass at once, and Cancel stays.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "Shared/FsArchive/CipherStream.h"
#include "Shared/FsArchive/FSPacedProgress.h"
#include "Shared/FsArchive/WriteBackStream.h"
#include "Shared/FsArchive/tests/ArchiveTestSupport.h"

namespace Qvt {
namespace {

using test::CMemoryStream;

// One member as the builder writes it: its header with sizes 0, its data
// right behind, the header again; the next member starts behind the data.
struct SWrite {
    uint64_t position;
    std::vector<uint8_t> bytes;
};

std::vector<SWrite> MemberWrites(uint64_t start, const std::vector<uint32_t>& dataSizes, uint32_t seed)
{
    std::vector<SWrite> writes;
    uint64_t at = start;
    for (const uint32_t size : dataSizes) {
        const std::vector<uint8_t> header = test::PatternBytes(76, seed++);
        writes.push_back({at, header});
        writes.push_back({at + header.size(), test::PatternBytes(size, seed++)});
        writes.push_back({at, test::PatternBytes(header.size(), seed++)});
        at += header.size() + size;
    }
    return writes;
}

class WriteBackStream : public test::ArchiveTest {
protected:
    void SetUp() override
    {
        ArchiveTest::SetUp();
        test::MakeAESContext(mContext);
    }

    // The file's bytes after `writes` through the cipher stream, straight
    // into a file that starts as `initial`, or through a write-back stream.
    std::vector<uint8_t> Written(const std::vector<uint8_t>& initial, const std::vector<SWrite>& writes,
                                 bool gathered, size_t* transfers = nullptr)
    {
        CMemoryStream file(initial);
        CCipherStream cipher;
        EXPECT_TRUE(cipher.Init(mContext).IsntError());
        {
            CWriteBackStream run;
            EXPECT_TRUE(run.IsntError());
            const CLentStream lentFile(run, file);
            const CLentStream lent(cipher, gathered ? static_cast<CStream&>(run) : file);
            for (const SWrite& write : writes) {
                cipher.SetPosition(write.position);
                EXPECT_TRUE(cipher.Write(static_cast<uint32_t>(write.bytes.size()), write.bytes.data()).IsntError());
            }
            EXPECT_TRUE(cipher.Flush().IsntError());
        }
        if (transfers != nullptr)
            *transfers = file.transfers.size();
        return file.bytes;
    }

    CCipherContext mContext;
};

TEST_F(WriteBackStream, TheFileGetsTheBytesOfTheStraightWritesInFewTransfers)
{
    std::mt19937 random(93);
    std::vector<uint32_t> small(300);
    for (uint32_t& size : small)
        size = 1 + random() % 5000;
    const struct {
        const char* name;
        std::vector<uint8_t> initial; // a stub before the archive, or nothing
        uint64_t start;
        std::vector<uint32_t> sizes;
    } cases[] = {
        {"many small members", {}, 212, small},
        {"appended to a stub not ending on a sector", test::PatternBytes(70000, 3), 70000, {10, 0, 700, 513}},
        {"members larger than the run", {}, 212, {3u << 20, 5, CWriteBackStream::kCapacity, 77}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<SWrite> writes = MemberWrites(c.start, c.sizes, 7);
        size_t straight = 0;
        size_t gathered = 0;
        const std::vector<uint8_t> expected = Written(c.initial, writes, false, &straight);
        EXPECT_EQ(Written(c.initial, writes, true, &gathered), expected);
        EXPECT_LT(gathered, straight / 4);
    }
}

TEST_F(WriteBackStream, ReadsSeeTheRunTheFileAndTheEnd)
{
    CMemoryStream file(test::PatternBytes(3000, 1));
    CWriteBackStream run;
    const CLentStream lent(run, file);
    const std::vector<uint8_t> data = test::PatternBytes(2000, 2);
    run.SetPosition(2500);
    ASSERT_TRUE(run.Write(static_cast<uint32_t>(data.size()), data.data()).IsntError());
    EXPECT_TRUE(file.transfers.empty()) << "nothing reaches the file yet";
    EXPECT_EQ(run.GetHighWater(), 4500u);

    std::vector<uint8_t> expected = test::PatternBytes(3000, 1);
    expected.resize(2500);
    expected.insert(expected.end(), data.begin(), data.end());
    const struct {
        uint64_t position;
        uint32_t count;
        uint32_t moved;
    } reads[] = {
        {2600, 100, 100},  // inside the run
        {4400, 512, 100},  // past the run, which ends the file: zeros there
        {2000, 1000, 1000}, // starting before the run: the run goes out first
        {4000, 1000, 500},
    };
    for (const auto& read : reads) {
        SCOPED_TRACE(read.position);
        std::vector<uint8_t> got(read.count, 0xEE);
        uint32_t moved = 0;
        run.SetPosition(read.position);
        ASSERT_TRUE(run.Read(read.count, got.data(), moved).IsntError());
        EXPECT_EQ(moved, read.moved);
        std::vector<uint8_t> want(read.count, 0);
        std::copy_n(expected.begin() + static_cast<ptrdiff_t>(read.position), read.moved, want.begin());
        EXPECT_EQ(got, want);
        EXPECT_EQ(run.GetPosition(), read.position + read.count);
    }
    EXPECT_EQ(file.bytes, expected);
}

TEST_F(WriteBackStream, AFailedWriteOutReachesTheCallerAndDetachWritesTheRunOut)
{
    CMemoryStream file;
    file.failWriteAt = 0;
    CWriteBackStream run;
    run.Attach(&file);
    const std::vector<uint8_t> data(100, 1);
    ASSERT_TRUE(run.Write(100, data.data()).IsntError());
    EXPECT_EQ(run.Flush(), CErrorState(eQvtError_FileWrite, 112));
    EXPECT_EQ(file.flushes, 0);

    // A build that stops keeps what it wrote: the run goes out at Detach.
    file.failWriteAt.reset();
    run.SetPosition(0);
    ASSERT_TRUE(run.Write(100, data.data()).IsntError());
    EXPECT_EQ(run.Detach(), &file);
    EXPECT_EQ(file.bytes, data);
}

// The dialog's controls as the reports it got left them.
class CShownProgress : public IFSProgress {
public:
    CErrorState UpdateProgress(uint32_t flags, const char* text, uint32_t member, uint32_t overall) override
    {
        ++reports;
        if (flags & FS_PROGRESS_TEXT)
            this->text = text;
        if (flags & FS_PROGRESS_MEMBER)
            this->member = member;
        if (flags & FS_PROGRESS_OVERALL)
            this->overall = overall;
        if (cancelAtMember != 0 && member == cancelAtMember)
            cancelled = true;
        return cancelled ? CErrorState(eQvtError_Cancelled) : CErrorState();
    }
    bool operator==(const CShownProgress& other) const
    {
        return text == other.text && member == other.member && overall == other.overall;
    }

    std::string text;
    uint32_t member = 0;
    uint32_t overall = 0;
    int reports = 0;
    uint32_t cancelAtMember = 0;
    bool cancelled = false;
};

// The builder's reports for `count` small members and one large one.
void Report(IFSProgress& progress, int count, std::vector<CErrorState>& answers)
{
    answers.push_back(progress.UpdateProgress(14, "", 0, 0));
    for (int i = 0; i <= count; ++i) {
        const std::string name = "资料_" + std::to_string(i) + ".txt";
        answers.push_back(progress.UpdateProgress(2, name.c_str(), 0, 0));
        answers.push_back(progress.UpdateProgress(4, "", 0, 0));
        const uint32_t pieces = i == count ? 16 : 1;
        for (uint32_t piece = 1; piece <= pieces; ++piece)
            answers.push_back(progress.UpdateProgress(4, "", 100 * piece / pieces, 0));
        answers.push_back(progress.UpdateProgress(4, "", 100, 0));
        answers.push_back(progress.UpdateProgress(12, "", 100, static_cast<uint32_t>((i + 1) * 100 / (count + 1))));
    }
}

TEST(FSPacedProgress, TheDialogEndsAsEveryReportWouldLeaveItWithFarFewerReports)
{
    CShownProgress every;
    CShownProgress paced;
    CFSPacedProgress pacer(paced);
    std::vector<CErrorState> answers;
    Report(every, 1000, answers);
    Report(pacer, 1000, answers);
    EXPECT_EQ(paced, every);
    EXPECT_EQ(paced.text, "资料_1000.txt");
    // The large member's 15 pieces short of 100 pass, and the last report.
    EXPECT_GE(paced.reports, 16);
    EXPECT_LT(paced.reports, every.reports / 10);
}

TEST(FSPacedProgress, APieceIsPassedAtOnceAndCancelStays)
{
    CShownProgress dialog;
    dialog.cancelAtMember = 50;
    CFSPacedProgress pacer(dialog);
    EXPECT_TRUE(pacer.UpdateProgress(2, "large.bin", 0, 0).IsntError());
    for (uint32_t percent = 1; percent < 50; ++percent)
        ASSERT_TRUE(pacer.UpdateProgress(4, "", percent, 0).IsntError()) << percent;
    EXPECT_EQ(dialog.member, 49u);
    EXPECT_EQ(pacer.UpdateProgress(4, "", 50, 0), CErrorState(eQvtError_Cancelled));
    const int passed = dialog.reports;
    EXPECT_EQ(pacer.UpdateProgress(4, "", 100, 0), CErrorState(eQvtError_Cancelled));
    EXPECT_EQ(pacer.UpdateProgress(0, "", 0, 0), CErrorState(eQvtError_Cancelled));
    EXPECT_EQ(dialog.reports, passed) << "nothing more is passed on once cancelled";
}

} // namespace
} // namespace Qvt
