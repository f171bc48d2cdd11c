// The wipe on its worker thread, the test's thread standing for the
// user-interface thread: over a file layer that records every step (the
// order of opens, writes, flushes, closes and deletes, the blocks and the
// reports), and over real files, whose last bytes a hook copies before each
// delete. Then the image database and the broadcast.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Platform/Text/WindowsPath.h"
#include "QvtCoreDLL/ImageWiper/ImageWiper.h"
#include "QvtCoreDLL/ImageWiper/tests/WiperFixtures.h"
#include "QvtCoreDLL/SharedBlock/QvtWindowMessages.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "QvtCoreDLL/Wizard/tests/WizardTesting.h"
#include "Shared/Common/QvtFile.h"
#include "Shared/Image/ImageKinds.h"

namespace Qvt {
namespace {

using test::CNotifyRecorder;

// A file layer that keeps files as sizes and identities only, and writes
// down each step in one log with the reports (as "% 37"). Failures are
// scripted per file.
class CRecordingFiles final : public IWipeFileSystem {
public:
    struct SFile {
        SFileIdentity identity;
        uint64_t size = 0;
        CErrorState openError;
        CErrorState writeError;
        CErrorState flushError;
        CErrorState deleteError;
    };

    std::map<std::string, SFile> files;
    std::vector<std::string> log;
    // Of every pass of every file: its first write's block.
    std::map<std::string, std::vector<std::vector<uint8_t>>> passBlocks;
    uint64_t bytesWritten = 0;

    SWipeFileFacts Inspect(const std::string&) override
    {
        ADD_FAILURE() << "the wipe looks at nothing itself";
        return {};
    }

    CErrorState OpenExclusive(const std::string& path, std::unique_ptr<IWipeFile>& file,
                              SWipeFileFacts& facts) override
    {
        const SFile& entry = files.at(path);
        if (entry.openError.IsError()) {
            log.push_back("refused " + path);
            return entry.openError;
        }
        log.push_back("open " + path);
        facts = {EWipeFileKind::Regular, entry.identity, entry.size};
        file = std::make_unique<CFile>(*this, path);
        return {};
    }

    CErrorState Delete(const std::string& path) override
    {
        log.push_back("delete " + path);
        return files.at(path).deleteError;
    }

private:
    class CFile final : public IWipeFile {
    public:
        CFile(CRecordingFiles& owner, std::string path) : mOwner(owner), mPath(std::move(path)) {}
        ~CFile() override
        {
            if (!mClosed)
                mOwner.log.push_back("dropped " + mPath);
        }

        CErrorState Write(const void* buffer, uint64_t position, uint32_t count) override
        {
            mOwner.log.push_back("write " + mPath + " " + std::to_string(position) + " " + std::to_string(count));
            if (position == 0) {
                const auto* bytes = static_cast<const uint8_t*>(buffer);
                mOwner.passBlocks[mPath].emplace_back(bytes, bytes + count);
            }
            mOwner.bytesWritten += count;
            return mOwner.files.at(mPath).writeError;
        }
        CErrorState Flush() override
        {
            mOwner.log.push_back("flush " + mPath);
            return mOwner.files.at(mPath).flushError;
        }
        void Close() override
        {
            mOwner.log.push_back("close " + mPath);
            mClosed = true;
        }

    private:
        CRecordingFiles& mOwner;
        std::string mPath;
        bool mClosed = false;
    };
};

// A wipe over the recording layer: the plan's targets are made with it,
// the test's thread stands for the user-interface thread, and a kind-3
// report answers stop as the progress page does.
class CWipeRig {
public:
    CWipeRig()
    {
        context.contextType = WIPE_IMAGE_CONTEXT;
        context.controlFileName = "Z:\\images\\safe.QVT";
        context.overWriteTimes = 1;
        recorder.answer = [this](const CNotifyRecorder::SReport& report) {
            if (report.kind == kNotifyPercent)
                files.log.push_back("% " + std::to_string(report.value));
            return report.kind == kNotifyError;
        };
    }
    CWipeRig(const CWipeRig&) = delete;
    CWipeRig& operator=(const CWipeRig&) = delete;

    // A planned target of `size` bytes at "Z:\images\<name>".
    SWipeEntry& Target(SWipeEntry& entry, const std::string& name, uint64_t size)
    {
        entry.path = "Z:\\images\\" + name;
        entry.hostPath = "/images/" + name;
        entry.name = name;
        entry.fate = EWipeFate::Wipe;
        entry.facts = {EWipeFileKind::Regular, {7, ++mNextIndex}, size};
        entry.recordedSize = size;
        files.files[entry.path] = {entry.facts.identity, size, {}, {}, {}, {}};
        return entry;
    }
    SWipeEntry& DataFile(const std::string& name, uint64_t size)
    {
        return Target(plan.dataFiles.emplace_back(), name, size);
    }
    // An entry the plan leaves, as it was found.
    void LeftEntry(const std::string& name, EWipeFate fate, EWipeFileKind kind)
    {
        SWipeEntry& entry = plan.dataFiles.emplace_back();
        entry.path = "Z:\\images\\" + name;
        entry.hostPath = "/images/" + name;
        entry.name = name;
        entry.fate = fate;
        entry.facts.kind = kind;
    }
    CRecordingFiles::SFile& File(const std::string& name) { return files.files.at("Z:\\images\\" + name); }

    void Wipe() { RunWipeThread(context, plan, files); }
    std::vector<std::string> Log(const std::string& prefix) const
    {
        std::vector<std::string> lines;
        std::copy_if(files.log.begin(), files.log.end(), std::back_inserter(lines),
                     [&](const std::string& line) { return line.starts_with(prefix); });
        return lines;
    }
    std::vector<uint32_t> Percents() const
    {
        std::vector<uint32_t> values;
        for (const auto& report : recorder.reports)
            if (report.kind == kNotifyPercent)
                values.push_back(report.value);
        return values;
    }

    WizardContext context;
    test::CFakeUiInvoker invoker;
    CNotifyRecorder recorder{context, invoker};
    CRecordingFiles files;
    WipePlan plan;

private:
    uint64_t mNextIndex = 0;
};

// The rig in a state root of the test's own, for the image database.
class ImageWiperEngine : public test::WiperTest, public CWipeRig {};

TEST_F(ImageWiperEngine, OpensEverythingThenWipesFlushesAndDeletesFileByFile)
{
    // A 25000-byte file gets three blocks a pass, a 0-byte file none, and
    // every pass ends with a flush.
    DataFile("safe.000", 25000);
    DataFile("safe.001", 0);
    Target(plan.chosen, "safe.QVT", 100);
    context.overWriteTimes = 2;
    Wipe();
    EXPECT_EQ(context.error, CErrorState());
    const std::vector<std::string> expected = {
        "open Z:\\images\\safe.QVT", "open Z:\\images\\safe.000", "open Z:\\images\\safe.001",
        // safe.000, two passes
        "write Z:\\images\\safe.000 0 10240", "% 20", "write Z:\\images\\safe.000 10240 10240", "% 40",
        "write Z:\\images\\safe.000 20480 4520", "% 49", "flush Z:\\images\\safe.000",
        "write Z:\\images\\safe.000 0 10240", "% 70", "write Z:\\images\\safe.000 10240 10240", "% 90",
        "write Z:\\images\\safe.000 20480 4520", "% 99", "flush Z:\\images\\safe.000",
        "close Z:\\images\\safe.000", "delete Z:\\images\\safe.000",
        // safe.001: no block, no report, still a flush a pass
        "flush Z:\\images\\safe.001", "flush Z:\\images\\safe.001", "close Z:\\images\\safe.001",
        "delete Z:\\images\\safe.001",
        // the control file last; its first pass leaves the percentage
        // where it was, which goes without a report
        "write Z:\\images\\safe.QVT 0 100", "flush Z:\\images\\safe.QVT", "write Z:\\images\\safe.QVT 0 100",
        "% 100", "flush Z:\\images\\safe.QVT", "close Z:\\images\\safe.QVT", "delete Z:\\images\\safe.QVT"};
    EXPECT_EQ(files.log, expected);
    EXPECT_EQ(recorder.Texts(kNotifyInformation),
              (std::vector<std::string>{"请稍候，程序正在粉碎镜像......", "粉碎镜像safe.QVT完毕"}));
    EXPECT_TRUE(recorder.Texts(kNotifyWarning).empty());
}

TEST_F(ImageWiperEngine, EveryPassWritesAFreshBlockAndTheReportsReachAHundredPast32Bits)
{
    // 3 passes over 45 MB: bytes written times 100 no longer fits 32 bits.
    DataFile("safe.000", 20 << 20);
    DataFile("safe.001", (15 << 20) + 1);
    Target(plan.chosen, "safe.QVT", 10 << 20);
    context.overWriteTimes = 3;
    Wipe();
    EXPECT_EQ(context.error, CErrorState());
    EXPECT_EQ(files.bytesWritten, 3 * plan.BytesPerPass());
    const std::vector<uint32_t> percents = Percents();
    ASSERT_FALSE(percents.empty());
    EXPECT_TRUE(std::is_sorted(percents.begin(), percents.end()));
    EXPECT_EQ(percents.back(), 100u);
    EXPECT_EQ(std::count(percents.begin(), percents.end(), 100u), 1);
    // A report, and with it the chance to stop, comes at least every
    // kWipeReportBlocks blocks, the same percentage or not.
    uint32_t unreported = 0;
    for (const std::string& line : files.log) {
        unreported = line.starts_with("% ") ? 0 : unreported + (line.starts_with("write") ? 1 : 0);
        ASSERT_LE(unreported, kWipeReportBlocks);
    }
    for (const auto& [path, blocks] : files.passBlocks) {
        SCOPED_TRACE(path);
        ASSERT_EQ(blocks.size(), 3u);
        EXPECT_EQ(blocks[0].size(), kWipeBlockSize);
        EXPECT_NE(blocks[1], blocks[0]);
        EXPECT_NE(blocks[2], blocks[1]);
    }
}

TEST_F(ImageWiperEngine, WhatStopsTheWipeBeforeAnyWriteOrAnyDelete)
{
    struct SCase {
        const char* name;
        std::function<void(CWipeRig&)> arrange;
        std::vector<std::string> errors;
        bool written; // blocks were written before the stop
    };
    const SCase cases[] = {
        {"a damaged control file", [](CWipeRig& t) { t.plan.damaged = true; }, {"文件safe.QVT格式损坏"}, false},
        {"the control file is held by another open",
         [](CWipeRig& t) { t.File("safe.QVT").openError = CErrorState(-99993, 32); },
         {"打开文件safe.QVT失败"},
         false},
        {"a data file is held by another open",
         [](CWipeRig& t) { t.File("safe.001").openError = CErrorState(-99993, 32); },
         {"打开文件safe.001失败"},
         false},
        {"a data file that changed since the plan",
         [](CWipeRig& t) { t.File("safe.001").identity.index = 99; },
         {"打开文件safe.001失败"},
         false},
        {"a data file that grew since the plan",
         [](CWipeRig& t) { t.File("safe.001").size += 1; },
         {"打开文件safe.001失败"},
         false},
        {"a data file whose size cannot be read",
         [](CWipeRig& t) { t.File("safe.001").openError = CErrorState(-99996, 5); },
         {"读取文件safe.001长度失败"},
         false},
        {"a data file that cannot be looked at",
         [](CWipeRig& t) { t.plan.dataFiles[1].fate = EWipeFate::Blocked; },
         {"打开文件safe.001失败"},
         false},
        {"a failing write",
         [](CWipeRig& t) { t.File("safe.001").writeError = CErrorState(-99991, 28); },
         {"写文件/images/safe.001失败"},
         true},
        {"a failing flush",
         [](CWipeRig& t) { t.File("safe.000").flushError = CErrorState(-99996, 5); },
         {"写文件/images/safe.000失败"},
         true},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CWipeRig t;
        t.DataFile("safe.000", 5000);
        t.DataFile("safe.001", 5000);
        t.Target(t.plan.chosen, "safe.QVT", 1000);
        c.arrange(t);
        // The first two stop before safe.001 comes; a write or flush of
        // safe.001 fails only after safe.000 is gone.
        t.Wipe();
        EXPECT_EQ(t.context.error, CErrorState(-99987, 0));
        EXPECT_EQ(t.recorder.Texts(kNotifyError), c.errors);
        EXPECT_EQ(t.recorder.Texts(kNotifyInformation),
                  (std::vector<std::string>{"请稍候，程序正在粉碎镜像......", "取消粉碎镜像"}));
        EXPECT_EQ(!t.Log("write").empty(), c.written);
        const std::vector<std::string> deletes = t.Log("delete");
        EXPECT_TRUE(deletes.empty() || deletes == std::vector<std::string>{"delete Z:\\images\\safe.000"});
        EXPECT_TRUE(std::find(deletes.begin(), deletes.end(), "delete Z:\\images\\safe.QVT") == deletes.end());
        // Every file the wipe opened is closed again.
        EXPECT_EQ(t.Log("open").size(), t.Log("close").size() + t.Log("dropped").size());
    }
}

TEST_F(ImageWiperEngine, LeftEntriesAreWarningsAndOnlyTheControlFilesFailedDeleteIsTheResult)
{
    // A missing, a refused and a merged entry around a wiped one; the data
    // file's failed delete is a warning, the control file's the result.
    LeftEntry("gone.000", EWipeFate::Missing, EWipeFileKind::Missing);
    LeftEntry("link.001", EWipeFate::Refused, EWipeFileKind::Link);
    DataFile("safe.002", 300);
    LeftEntry("SAFE.002", EWipeFate::Merged, EWipeFileKind::Regular);
    Target(plan.chosen, "safe.QVT", 100);
    File("safe.002").deleteError = CErrorState(-99996, 5);
    File("safe.QVT").deleteError = CErrorState(-99996, 13);
    test::SetDatabaseEntries({"Z:\\images\\safe.QVT"});
    Wipe();
    EXPECT_EQ(context.error, CErrorState(-99996, 13));
    EXPECT_EQ(recorder.Texts(kNotifyWarning),
              (std::vector<std::string>{"文件gone.000不存在", "文件link.001是符号链接，未粉碎", "删除文件safe.002失败",
                                        "删除文件safe.QVT失败"}));
    EXPECT_EQ(recorder.Texts(kNotifyInformation), std::vector<std::string>{"请稍候，程序正在粉碎镜像......"});
    EXPECT_EQ(Log("open"), (std::vector<std::string>{"open Z:\\images\\safe.QVT", "open Z:\\images\\safe.002"}));
    EXPECT_EQ(test::ListedImages(), std::vector<std::string>{"Z:\\images\\safe.QVT"});
}

TEST_F(ImageWiperEngine, TheImageLeavesTheDatabaseAndEveryWindowHearsIt)
{
    struct SCase {
        const char* name;
        std::vector<std::string> before;
        std::vector<std::string> after;
    };
    const SCase cases[] = {
        {"listed in another case", {"Z:\\other.QVT", "z:\\IMAGES\\Safe.qvt"}, {"Z:\\other.QVT"}},
        {"not listed", {"Z:\\other.QVT"}, {"Z:\\other.QVT"}},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CWipeRig t;
        t.Target(t.plan.chosen, "safe.QVT", 100);
        test::SetDatabaseEntries(c.before);
        test::CBroadcastListener listener;
        t.Wipe();
        EXPECT_EQ(t.context.error, CErrorState());
        EXPECT_EQ(test::ListedImages(), c.after);
        EXPECT_EQ(listener.Heard(), std::vector<uint32_t>{QVT_NOTIFY_IMAGE_LIST_CHANGED});
    }
}

// ---- Real files ----------------------------------------------------------------

// The machine's files, with a copy of each file's bytes taken just before
// it is deleted.
class CCopyingFiles final : public IWipeFileSystem {
public:
    SWipeFileFacts Inspect(const std::string& path) override { return mFiles.Inspect(path); }
    CErrorState OpenExclusive(const std::string& path, std::unique_ptr<IWipeFile>& file,
                              SWipeFileFacts& facts) override
    {
        return mFiles.OpenExclusive(path, file, facts);
    }
    CErrorState Delete(const std::string& path) override
    {
        std::string host;
        EXPECT_EQ(Text::HostPathFromWindows(path, host), CErrorState());
        lastBytes[host] = test::ReadFile(host);
        return mFiles.Delete(path);
    }

    std::map<std::string, test::Bytes> lastBytes;

private:
    CWipeFileSystem mFiles;
};

class ImageWiperFiles : public test::WiperTest {};

TEST_F(ImageWiperFiles, NoOriginalByteSurvivesAndWhatIsLeftStaysAsItWas)
{
    WriteFile("safe.000", 25000, 1);
    WriteFile("safe.001", 4096, 2);
    WriteFile("outside", 4096, 3);
    ASSERT_EQ(::symlink(Host("outside").c_str(), Host("link.002").c_str()), 0);
    WriteFile("short.003", 100, 4);
    WriteImage("safe.QVT", FILE_DISK_IMAGE_TYPE,
               {{"safe.000", 25000}, {"safe.001", 4096}, {"link.002", 4096}, {"short.003", 4096}});
    const test::Bytes outside = test::ReadFile(Host("outside"));
    const test::Bytes shortFile = test::ReadFile(Host("short.003"));
    std::map<std::string, test::Bytes> originals;
    for (const char* name : {"safe.000", "safe.001", "safe.QVT"})
        originals[Host(name)] = test::ReadFile(Host(name));

    CCopyingFiles files;
    const WipePlan plan = BuildWipePlan(Context("safe.QVT"), files);
    WizardContext context;
    context.contextType = WIPE_IMAGE_CONTEXT;
    context.controlFileName = Context("safe.QVT");
    context.overWriteTimes = 2;
    test::CFakeUiInvoker invoker;
    CNotifyRecorder recorder(context, invoker);
    RunWipeThread(context, plan, files);
    EXPECT_EQ(context.error, CErrorState());

    ASSERT_EQ(files.lastBytes.size(), 3u);
    for (const auto& [host, bytes] : files.lastBytes) {
        SCOPED_TRACE(host);
        const test::Bytes& original = originals.at(host);
        ASSERT_EQ(bytes.size(), original.size());
        // The last pass's block, repeated to the end; none of the original
        // blocks.
        const size_t blockSize = std::min<size_t>(kWipeBlockSize, bytes.size());
        const test::Bytes block(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(blockSize));
        for (size_t at = 0; at < bytes.size(); at += kWipeBlockSize) {
            const size_t n = std::min<size_t>(kWipeBlockSize, bytes.size() - at);
            EXPECT_TRUE(std::equal(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                   bytes.begin() + static_cast<std::ptrdiff_t>(at + n), block.begin()))
                << "block at " << at;
            EXPECT_FALSE(std::equal(original.begin() + static_cast<std::ptrdiff_t>(at),
                                    original.begin() + static_cast<std::ptrdiff_t>(at + n), block.begin()))
                << "block at " << at;
        }
        EXPECT_FALSE(test::Exists(host));
    }
    EXPECT_EQ(test::ReadFile(Host("outside")), outside);
    EXPECT_TRUE(test::Exists(Host("link.002")));
    EXPECT_EQ(test::ReadFile(Host("short.003")), shortFile);
    EXPECT_EQ(recorder.Texts(kNotifyWarning), (std::vector<std::string>{"文件link.002是符号链接，未粉碎",
                                                                        "文件short.003长度与镜像记录的不符，未粉碎"}));
}

TEST_F(ImageWiperFiles, AFileHeldByAnotherOpenIsNotTouched)
{
    // The no-sharing open fails while any other open holds the file, as
    // the driver host's opens of a mounted image do.
    WriteFile("safe.000", 8192, 1);
    WriteImage("safe.QVT", FILE_DISK_IMAGE_TYPE, {{"safe.000", 8192}});
    const test::Bytes data = test::ReadFile(Host("safe.000"));
    const test::Bytes control = test::ReadFile(Host("safe.QVT"));
    CWipeFileSystem files;
    const WipePlan plan = BuildWipePlan(Context("safe.QVT"), files);
    ASSERT_TRUE(plan.WillWrite());
    CFile holder;
    ASSERT_EQ(holder.Open(Stored("safe.000").c_str(), CFILE_READ_ONLY | CFILE_SHARE_WRITE), CErrorState());

    WizardContext context;
    context.contextType = WIPE_IMAGE_CONTEXT;
    context.controlFileName = Context("safe.QVT");
    context.overWriteTimes = 1;
    test::CFakeUiInvoker invoker;
    CNotifyRecorder recorder(context, invoker);
    RunWipeThread(context, plan, files);
    EXPECT_EQ(context.error, CErrorState(-99987, 0));
    EXPECT_EQ(recorder.Texts(kNotifyError), std::vector<std::string>{"打开文件safe.000失败"});
    EXPECT_EQ(test::ReadFile(Host("safe.000")), data);
    EXPECT_EQ(test::ReadFile(Host("safe.QVT")), control);
}

} // namespace
} // namespace Qvt
