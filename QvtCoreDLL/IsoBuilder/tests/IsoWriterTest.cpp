// The image writer: the chunks and reports of the file data, cancelling,
// failing streams, and sources that vanish, fail or change size after they
// entered the image.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Base/Win32Error.h"
#include "Platform/Ui/UiExceptions.h"
#include "QvtCoreDLL/IsoBuilder/tests/IsoImageSupport.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

struct Report {
    int kind;
    int value;
    std::string text;
    bool operator==(const Report&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Report& r)
{
    return out << "{" << r.kind << ", " << r.value << ", \"" << r.text << "\"}";
}

// The reports of the running test; answering 1 to report number `stopAt`.
std::vector<Report> gReports;
// SIZE_MAX is never reached as a report index, so the default is never to stop.
size_t gStopAt = SIZE_MAX;

char Record(char kind, int value, const std::string& text)
{
    gReports.push_back({kind, value, text});
    // The size minus one is the index of the report just pushed, so exactly the report numbered
    // gStopAt gets the answer 1.
    return gReports.size() - 1 == gStopAt ? 1 : 0;
}

// A file source whose files can change behind the builder's back: each
// open runs `onOpen` (which may change the file), and reads can fail.
class ChangingSource final : public IsoFileSource {
public:
    explicit ChangingSource(test::IsoMemoryFileSource& files) : mFiles(files) {}

    struct Change {
        int64_t sizeDelta = 0;      // what Size() says beyond the real size
        int64_t sizeDeltaAfter = 0; // the same once `after` bytes were read
        uint64_t after = UINT64_MAX;
        uint64_t shortAt = UINT64_MAX; // reads end here (the file shrank)
        int readError = 0;          // reads fail with it
    };
    std::map<std::string, Change> changes;

    bool Status(const std::string& path, IsoFileStatus& status) override { return mFiles.Status(path, status); }
    bool List(const std::string& path, std::vector<std::string>& names) override { return mFiles.List(path, names); }
    std::unique_ptr<IsoSourceFile> Open(const std::string& path, int& error) override
    {
        // Failed opens, and paths without a change, pass through unwrapped. The wrapper only
        // alters files that opened.
        std::unique_ptr<IsoSourceFile> file = mFiles.Open(path, error);
        const auto change = changes.find(path);
        if (!file || change == changes.end())
            return file;
        // The Change is copied into the open file. Editing `changes` afterwards does not affect
        // files that are already open.
        return std::make_unique<Changed>(std::move(file), change->second);
    }

private:
    class Changed final : public IsoSourceFile {
    public:
        Changed(std::unique_ptr<IsoSourceFile> file, Change change) : mFile(std::move(file)), mChange(change) {}
        int64_t Read(void* buffer, size_t count, int& error) override
        {
            // A read error fails every read before any data is returned.
            if (mChange.readError != 0) {
                error = mChange.readError;
                return -1;
            }
            if (mRead >= mChange.shortAt)
                return 0;
            // The count is clamped at shortAt so that the file ends there. For example, with
            // shortAt 40000, reads of 32768 give 32768, then 7232, then 0.
            count = std::min<uint64_t>(count, mChange.shortAt - mRead);
            const int64_t done = mFile->Read(buffer, count, error);
            // Only successful reads advance mRead. A failed read never moves the `after`
            // threshold.
            mRead += done > 0 ? done : 0;
            return done;
        }
        bool Size(uint64_t& size, int& error) override
        {
            if (!mFile->Size(size, error))
                return false;
            // The delta switches once `after` bytes have been read. With after 70000 and
            // sizeDeltaAfter 5000, Size says 70000 before the copy and 75000 after it. Negative
            // deltas rely on unsigned wraparound.
            size += mRead >= mChange.after ? mChange.sizeDeltaAfter : mChange.sizeDelta;
            return true;
        }

    private:
        std::unique_ptr<IsoSourceFile> mFile;
        Change mChange;
        uint64_t mRead = 0;
    };

    test::IsoMemoryFileSource& mFiles;
};

class IsoWriterTest : public test::IsoImageTest {
protected:
    IsoWriterTest()
    {
        // Record is a plain function that keeps its state in globals, so each test has to reset
        // them.
        gReports.clear();
        gStopAt = SIZE_MAX;
        // Every build in this fixture reads through `changing`, which wraps `files`. Changes added
        // later apply to the next open.
        seams = test::IsoTestSeams(changing);
    }

    // Lays out an image of `paths` (each added under its own name) with the
    // recording callback.
    void LayOut(const std::vector<std::string>& paths)
    {
        // Each layout starts from a reset builder that has the recording callback.
        IsoBuilderReset(seams);
        IsoSetProgressCallback(Record);
        for (const std::string& path : paths)
            IsoAddPath("", path);
        IsoBuildLayout();
        items = IsoCurrentLayout()->FilesToWrite();
    }

    // Writes the laid-out image; the error pair it ended with ({0, 0} when
    // it succeeded, {1, 1} for the silent abort).
    CErrorState Write()
    {
        // A failure is returned as its error pair, which lets table cases compare results with
        // EXPECT_EQ. Other exceptions propagate.
        try {
            IsoWriteImage(&sink);
        } catch (const CComboError& e) {
            return e.ErrorState();
        } catch (const Ui::EAbort&) {
            return {1, 1};
        }
        return {};
    }

    ChangingSource changing{files};
    std::vector<IsoWriteItem> items;
};

TEST_F(IsoWriterTest, FileDataGoesInChunksWithReports)
{
    files.AddFile("/big.bin", 70000, 0, std::string(70000, 'x'));
    files.AddFile("/one.bin", 1, 0, "y");
    LayOut({"/big.bin", "/one.bin"});
    // The file data is written last, in the order of `items`.
    const uint32_t total = IsoGetTotalSectors();
    ASSERT_EQ(items.size(), 2u);
    const uint32_t first = items[0].firstSector;
    // 70000 bytes need 35 sectors: 34 would hold only 69632, and 35 hold 71680.
    EXPECT_EQ(items[1].firstSector, first + 35); // 70000 bytes take 35 sectors
    EXPECT_EQ(total, first + 36);

    ASSERT_EQ(Write(), CErrorState());
    // Metadata first, then 32768, 32768 and 6144 bytes of the big file, then
    // one sector of the small one.
    const std::vector<uint32_t> data(sink.writes.end() - 4, sink.writes.end());
    // Data is copied in 16-sector chunks. 70000 - 65536 = 4464 bytes remain, which are padded to 3
    // sectors, or 6144 bytes.
    EXPECT_EQ(data, (std::vector<uint32_t>{32768, 32768, 6144, 2048}));
    const std::string big(sink.image.begin() + first * 2048, sink.image.begin() + (first + 35) * 2048);
    // The last sector is padded with 71680 - 70000 = 1680 zero bytes.
    EXPECT_EQ(big, std::string(70000, 'x') + std::string(1680, '\0'));
    EXPECT_EQ(sink.image[size_t{first + 35} * 2048], 'y');

    // The first report already counts the metadata; the last says 100.
    const auto percent = [&](uint32_t sectors) { return static_cast<int>(uint64_t{sectors} * 100 / total); };
    // Each file gets a report carrying its path when it starts, and one with empty text after each
    // chunk. The last report says 100.
    const std::vector<Report> expected = {
        {1, percent(first), "/big.bin"},   {1, percent(first + 16), ""},     {1, percent(first + 32), ""},
        {1, percent(first + 35), ""},      {1, percent(first + 35), "/one.bin"}, {1, 100, ""},
    };
    EXPECT_EQ(gReports, expected);
    EXPECT_GT(expected[0].value, 0);
    // Every source file was closed after it was copied.
    EXPECT_EQ(files.OpenNow(), 0u);
}

TEST_F(IsoWriterTest, SourcesThatFailEndTheWriteWithTheirReport)
{
    struct Case {
        const char* title;
        std::function<void(test::IsoMemoryFileSource&, ChangingSource&)> change;
        std::string message; // after the path
        CErrorState result;
    };
    using Memory = test::IsoMemoryFileSource;
    const Case cases[] = {
        {"deleted", [](Memory& m, ChangingSource&) { m.Remove("/b.bin"); }, "打开文件/b.bin失败",
         {eQvtError_FileOpen, Win32::ERROR_FILE_NOT_FOUND}},
        {"unreadable", [](Memory& m, ChangingSource&) { m.MakeUnreadable("/b.bin"); }, "打开文件/b.bin失败",
         {eQvtError_FileOpen, Win32::ERROR_ACCESS_DENIED}},
        {"a read error", [](Memory&, ChangingSource& c) { c.changes["/b.bin"].readError = EIO; },
         "读取文件/b.bin失败", {eQvtError_FileRead, Win32::ERROR_IO_DEVICE}},
        {"grown before the open", [](Memory&, ChangingSource& c) { c.changes["/b.bin"].sizeDelta = 1; },
         "文件/b.bin在创建镜像期间被修改", {eQvtError_FileRead, 0}},
        {"shrunk before the open", [](Memory&, ChangingSource& c) { c.changes["/b.bin"].sizeDelta = -1; },
         "文件/b.bin在创建镜像期间被修改", {eQvtError_FileRead, 0}},
        {"shrunk while copied",
         [](Memory&, ChangingSource& c) { c.changes["/b.bin"].shortAt = 40000; },
         "文件/b.bin在创建镜像期间被修改", {eQvtError_FileRead, 0}},
        {"shrunk by less than a sector",
         [](Memory&, ChangingSource& c) { c.changes["/b.bin"].shortAt = 69999; },
         "文件/b.bin在创建镜像期间被修改", {eQvtError_FileRead, 0}},
        {"grown while copied",
         [](Memory&, ChangingSource& c) {
             c.changes["/b.bin"].after = 70000;
             c.changes["/b.bin"].sizeDeltaAfter = 5000;
         },
         "文件/b.bin在创建镜像期间被修改", {eQvtError_FileRead, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // The source is rebuilt for each case, so the previous case's removals or changes do not
        // carry over.
        files = test::IsoMemoryFileSource();
        changing.changes.clear();
        files.AddFile("/a.bin", 3000, 0, std::string(3000, 'a'));
        files.AddFile("/b.bin", 70000, 0, std::string(70000, 'b'));
        files.AddFile("/c.bin", 10, 0, "c");
        LayOut({"/a.bin", "/b.bin", "/c.bin"});
        ASSERT_EQ(items[1].sourcePath, "/b.bin");
        // The change is applied after the layout, so the builder has already recorded the original
        // size of 70000.
        c.change(files, changing);
        gReports.clear();
        // The sink is cleared so that the checks below see only this case's write.
        sink = {};
        EXPECT_EQ(Write(), c.result);
        ASSERT_FALSE(gReports.empty());
        EXPECT_EQ(gReports.back().kind, 3);
        EXPECT_EQ(gReports.back().text, c.message);
        // Nothing of c.bin, and never a byte of b.bin past 70000.
        EXPECT_LE(sink.image.size(), size_t{items[2].firstSector} * 2048);
        // Counting starts at the first data sector and is clamped in case the image ended earlier,
        // so metadata bytes are not counted.
        const auto data = sink.image.begin() + std::min<size_t>(sink.image.size(), items[0].firstSector * 2048);
        EXPECT_EQ(std::count(data, sink.image.end(), 'c'), 0);
        EXPECT_LE(std::count(data, sink.image.end(), 'b'), 70000);
        EXPECT_EQ(files.OpenNow(), 0u);
        IsoBuilderFree();
    }
}

TEST_F(IsoWriterTest, AStopAnswerEndsTheWriteSilently)
{
    files.AddFile("/a.bin", 70000);
    files.AddFile("/b.bin", 10);
    // The reports: a.bin's start, its three chunks, b.bin's start, its chunk.
    struct Case {
        size_t stopAt;
        size_t dataBytes; // what went out before the stop
    };
    // The reports come in order: a.bin's start (0), its three chunks (1 to 3), then b.bin's start
    // (4). Stopping at 2 leaves two chunks, 65536 bytes. Stopping at 4 leaves all 35 sectors of
    // a.bin, 71680 bytes.
    for (const Case c : {Case{0, 0}, Case{2, 65536}, Case{4, 71680}}) {
        SCOPED_TRACE(c.stopAt);
        LayOut({"/a.bin", "/b.bin"});
        gReports.clear();
        gStopAt = c.stopAt;
        sink = {};
        EXPECT_EQ(Write(), CErrorState(1, 1));
        // No report follows the one answered with 1.
        EXPECT_EQ(gReports.size(), c.stopAt + 1);
        EXPECT_EQ(sink.image.size(), size_t{items[0].firstSector} * 2048 + c.dataBytes);
        EXPECT_EQ(files.OpenNow(), 0u);
        IsoBuilderFree();
    }
}

TEST_F(IsoWriterTest, StreamExceptionsPassUnchanged)
{
    struct StreamFailure {
        int code;
    };
    files.AddFile("/a.bin", 70000);
    // The failure is tried at the first write and at two later ones.
    for (const size_t failAt : {size_t{0}, size_t{22}, size_t{27}}) {
        SCOPED_TRACE(failAt);
        LayOut({"/a.bin"});
        sink = {};
        sink.beforeWrite = [failAt](size_t call) {
            // The hook runs before the write is recorded, so the failing call never appears in
            // `writes`.
            if (call == failAt)
                throw StreamFailure{42};
        };
        try {
            // The stream's exception must reach the caller as its own type, not wrapped.
            IsoWriteImage(&sink);
            ADD_FAILURE() << "no exception";
        } catch (const StreamFailure& e) {
            EXPECT_EQ(e.code, 42);
        }
        EXPECT_EQ(sink.writes.size(), failAt);
        EXPECT_EQ(files.OpenNow(), 0u);
        IsoBuilderFree();
    }
}

TEST_F(IsoWriterTest, WritingRunsOncePerLayout)
{
    files.AddFile("/a.bin", 10);
    LayOut({"/a.bin"});
    ASSERT_EQ(Write(), CErrorState());
    EXPECT_EQ(IsoGetTotalSectors(), sink.image.size() / 2048);
    test::ScopedThrowingAsserts asserts;
    // A second write of the same layout fails an assertion, which ScopedThrowingAsserts turns into
    // a thrown AssertionFailure.
    EXPECT_THROW(IsoWriteImage(&sink), test::AssertionFailure);
    // A failed write leaves only freeing.
    LayOut({"/a.bin"});
    files.Remove("/a.bin");
    EXPECT_EQ(Write().ErrorCode(), eQvtError_FileOpen);
    // After a failed write, even the total sector count is refused until the builder is freed or
    // reset.
    EXPECT_THROW(IsoGetTotalSectors(), test::AssertionFailure);
    EXPECT_THROW(IsoWriteImage(&sink), test::AssertionFailure);
}

size_t OpenDescriptors()
{
    size_t count = 0;
    // Entries of /proc/self/fd are counted, including "." and ".." and the descriptor of the
    // listing itself. Only differences between two calls are meaningful.
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (::readdir(fds) != nullptr)
            ++count;
        ::closedir(fds);
    }
    return count;
}

// The same failures with real files changed after the layout.
class IsoRealSourceTest : public testing::Test {
protected:
    // mkdir's result is ignored, so a folder left over from a previous run is reused.
    IsoRealSourceTest() : root(test::StateRootPath() + "/src") { ::mkdir(root.c_str(), 0755); }
    // The builder is freed even when an assertion leaves the test early.
    ~IsoRealSourceTest() override { IsoBuilderFree(); }

    std::string root;
};

TEST_F(IsoRealSourceTest, ChangedFilesFailTheWrite)
{
    struct Case {
        const char* title;
        std::function<void(const std::string& path)> change;
        const char* message; // before and after the path
        const char* after;
        CErrorState result;
    };
    const Case cases[] = {
        {"deleted", [](const std::string& p) { ::unlink(p.c_str()); }, "打开文件", "失败",
         {eQvtError_FileOpen, Win32::ERROR_FILE_NOT_FOUND}},
        {"replaced by a FIFO",
         [](const std::string& p) {
             ::unlink(p.c_str());
             ::mkfifo(p.c_str(), 0644);
         },
         "打开文件", "失败", {eQvtError_FileOpen, Win32::ERROR_INVALID_PARAMETER}},
        {"truncated", [](const std::string& p) { ASSERT_EQ(::truncate(p.c_str(), 100), 0); }, "文件",
         "在创建镜像期间被修改", {eQvtError_FileRead, 0}},
        {"grown", [](const std::string& p) { std::ofstream(p, std::ios::app) << "more"; }, "文件",
         "在创建镜像期间被修改", {eQvtError_FileRead, 0}},
    };
    const size_t descriptors = OpenDescriptors();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        const std::string path = root + "/" + c.title;
        // Each case writes a fresh file of 5000 bytes, named after its title, before it lays out
        // the image.
        std::ofstream(path) << std::string(5000, 'z');
        // No seams are passed here, unlike in LayOut, and the source is a real file under `root`.
        IsoBuilderReset();
        gReports.clear();
        gStopAt = SIZE_MAX;
        IsoSetProgressCallback(Record);
        IsoAddPath("\\f.bin", path);
        IsoBuildLayout();
        const uint32_t total = IsoGetTotalSectors();
        // The file is changed after the layout has recorded its size of 5000.
        c.change(path);
        test::IsoMemorySink sink;
        try {
            IsoWriteImage(&sink);
            ADD_FAILURE() << "no failure";
        } catch (const CComboError& e) {
            EXPECT_EQ(e.ErrorState(), c.result);
        }
        ASSERT_FALSE(gReports.empty());
        EXPECT_EQ(gReports.back().kind, 3);
        EXPECT_EQ(gReports.back().text, c.message + path + c.after);
        // 5000 bytes take 3 sectors, and they are the image's last data. Everything before them is
        // written, and none of the file's bytes are.
        EXPECT_EQ(sink.image.size(), size_t{total - 3} * 2048); // up to the file data
        IsoBuilderFree();
    }
    // Comparing the count with the count taken before the cases shows whether any case left a
    // source descriptor open.
    EXPECT_EQ(OpenDescriptors(), descriptors) << "a source file left open";
}

} // namespace
} // namespace Qvt
