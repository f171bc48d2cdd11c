// The data-file set page's plan over a machine of the test's making: what
// the data need, the rows the user makes, the buttons, the checks and
// questions of Next and what reaches the context; then the paths it
// refuses rather than cut, and the existing files it never replaces
// without the user's yes. The real machine's free space is checked
// against df.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "QvtCoreDLL/Wizard/Frame/ContextPaths.h"
#include "QvtCoreDLL/Wizard/Pages/DataFilePlanModel.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "QvtCoreDLL/Wizard/tests/WizardTesting.h"
#include "Shared/Compress/CompressFactory.h"
#include "TestSupport/ShellCommand.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

using test::CFakeSystemInfo;
using test::CScriptedMessageBoxes;
using test::ContextPath;
using test::kMB;
using Box = CScriptedMessageBoxes::SBox;

// Error boxes offer only OK, and questions default to their second button, No. Each expected box
// carries its flags.
constexpr Win32::UINT kErrorBox = Ui::MB_OK | Ui::MB_ICONERROR;
constexpr Win32::UINT kQuestionBox = Ui::MB_YESNO | Ui::MB_ICONQUESTION | Ui::MB_DEFBUTTON2;

// The test machine: a large root volume holding /data, and two volumes of
// 1000 MB free each, /mnt/c and /mnt/d; asking for /mnt/broken fails.
constexpr char kData[] = "/data/";
// Folders are written with a trailing slash, the form in which the rows' folders are compared.
constexpr char kC[] = "/mnt/c/";
constexpr char kD[] = "/mnt/d/";
constexpr char kBroken[] = "/mnt/broken/";

// Each case calls this on a fresh fake, so one case's removed folders or existing files never
// reach the next.
void MakeMachine(CFakeSystemInfo& machine)
{
    // The root volume gets 2^40 bytes, so data placed under /data is never short.
    machine.AddVolume(ContextPath("/"), uint64_t{1} << 40);
    machine.AddVolume(ContextPath("/mnt/c"), 1000 * kMB);
    // /mnt/d has one byte less than 1001 MB, and /mnt/c exactly 1000 MB. The cases show 1000 MB
    // fits on either, while 1001 MB on /mnt/c is short.
    machine.AddVolume(ContextPath("/mnt/d"), 1000 * kMB + kMB - 1);
    machine.AddVolume(ContextPath("/mnt/broken"), 0, true);
    // Each folder must exist as a folder for the plan's checks; RemoveFolder later marks one
    // Missing.
    for (const char* folder : {"/data", "/mnt/c", "/mnt/d", "/mnt/broken"})
        machine.SetPathKind(ContextPath(folder), EPathKind::Folder);
}

// What a wizard hands the page.
struct SWizard {
    // By default the wizard hands over a 100 MB file-backed disk with no cipher or compression,
    // its control file in /data.
    uint8_t type = FILE_DISK_IMAGE_CONTEXT;
    uint64_t totalBytes = 100 * kMB;
    uint32_t cipher = 0;
    uint32_t compress = 0;
    std::string controlFile = "/data/safe.QVT";
};

// One act of the user.
struct SAct {
    // kShowAgain runs Initialize again on the same context. kRemoveFolder acts on the machine, not
    // on the plan.
    enum EWhat { kType, kSplit, kAdd, kEdit, kDelete, kUp, kDown, kVolume, kNext, kPrior, kShowAgain, kRemoveFolder };
    EWhat what;
    std::string text = {}; // a typed path, or a folder
    uint32_t number = 0; // MB, or the shortcut's item
    size_t row = 0;
};
SAct Type(std::string text) { return {SAct::kType, std::move(text)}; }
SAct Split() { return {SAct::kSplit, {}}; }
SAct Add(std::string folder, uint32_t mb) { return {SAct::kAdd, std::move(folder), mb}; }
SAct Edit(size_t row, std::string folder, uint32_t mb) { return {SAct::kEdit, std::move(folder), mb, row}; }
SAct Delete(size_t row) { return {SAct::kDelete, {}, 0, row}; }
SAct Up(size_t row) { return {SAct::kUp, {}, 0, row}; }
SAct Down(size_t row) { return {SAct::kDown, {}, 0, row}; }
// The folder defaults to /data/, which is where the shortcut puts the rows it makes.
SAct Volume(uint32_t item, std::string folder = kData) { return {SAct::kVolume, std::move(folder), item}; }
SAct Next() { return {SAct::kNext, {}}; }
SAct Prior() { return {SAct::kPrior, {}}; }
SAct ShowAgain() { return {SAct::kShowAgain, {}}; }
// Another program removes the folder.
SAct RemoveFolder(std::string folder) { return {SAct::kRemoveFolder, std::move(folder)}; }

struct SRowSeen {
    std::string number;
    std::string name;
    std::string folder;
    uint32_t mb;
    bool operator==(const SRowSeen&) const = default;
};

// What the context holds after the last Next or Prior, as Linux paths.
struct SStored {
    std::string controlFile;
    std::vector<std::pair<std::string, uint64_t>> dataFiles;
};

// The buttons as words, in a fixed order: "next up down add volume edit
// remove", those enabled.
std::string ButtonWords(const DataFilePlanModel::SButtons& b)
{
    std::string words;
    // The order is fixed so the enabled buttons compare as one string; a button not named is
    // disabled.
    const std::pair<bool, const char*> all[] = {{b.next, "next"},     {b.moveUp, "up"},   {b.moveDown, "down"},
                                                {b.add, "add"},       {b.volumeSize, "volume"},
                                                {b.edit, "edit"},     {b.remove, "remove"}};
    for (const auto& [on, word] : all) {
        // Words are joined by single spaces, so when no button is enabled the result is an empty
        // string.
        if (on)
            words += (words.empty() ? "" : " ") + std::string(word);
    }
    return words;
}

class DataFilePlan : public ::testing::Test {
protected:
    // A compressed CD image's need depends on the compressor factory, so it exists for every
    // case's plan and is destroyed after each test.
    DataFilePlan() { EXPECT_TRUE(CCompressFactory::CreateInstance().IsntError()); }
    ~DataFilePlan() override { CCompressFactory::DestroyInstance(); }
};

TEST_F(DataFilePlan, TheUsersActsMakeTheRowsTheButtonsAndWhatNextStores)
{
    // `selected` is the row index passed to Buttons, with -1 for no row. `nexts` holds each Next's
    // answer in order.
    struct SCase {
        const char* name;
        SWizard wizard;
        std::vector<SAct> script;
        std::vector<std::pair<Box, int>> boxes; // in order, with the answers
        uint64_t neededMB;
        std::vector<SRowSeen> rows;
        uint64_t leftMB;
        int selected; // for the buttons
        std::string buttons;
        std::vector<bool> nexts; // the answer of each Next
        SStored stored;          // empty control file: nothing stored
    };
    const Box tooMany{"存储镜像数据的文件个数太多", "错误", kErrorBox};
    // The shortage question names the short volumes' folders joined by commas.
    const auto shortOf = [](const std::string& volumes) {
        return Box{"存储镜像数据的磁盘" + volumes + "可能空间不够，是否开始写入镜像数据?", "空间不够", kQuestionBox};
    };
    // Row numbers come from RowNumber, three digits counted from 000.
    const auto row = [](int i, const char* name, const char* folder, uint32_t mb) {
        return SRowSeen{DataFilePlanModel::RowNumber(static_cast<size_t>(i)), name, folder, mb};
    };
    // A memory disk of 512 MB still needs only 1 MB: its one data file is 1 MB, and splitting is
    // not offered for it.
    SWizard memDisk;
    memDisk.type = MEM_DISK_IMAGE_CONTEXT;
    memDisk.totalBytes = 512 * kMB;
    const auto disk = [](uint64_t mb, uint32_t cipher = 0) {
        SWizard w;
        w.totalBytes = mb * kMB;
        w.cipher = cipher;
        return w;
    };
    // For a CD image the need follows the bytes, cipher and compressor. 1000000 bytes round up to
    // 1 MB. 100 MB compressed makes 1024 blocks of 102515 bytes, 104975360 bytes, which is past
    // 100 MB (104857600) and so 101 MB.
    const auto cd = [](uint64_t bytes, uint32_t cipher, uint32_t compress) {
        SWizard w;
        w.type = FILE_CDROM_IMAGE_CONTEXT;
        w.totalBytes = bytes;
        w.cipher = cipher;
        w.compress = compress;
        return w;
    };
    // 256 and 257 rows of 1 MB each.
    std::vector<SAct> split256 = {Split()}, split257;
    std::vector<SRowSeen> rows256, rows257;
    SStored stored256{"/data/safe.QVT", {}};
    // Row i is safe.<RowNumber(i)> in /data at 1 MB. The first 256 rows go to rows256 and to the
    // 256-row script and stored list; the 257th goes to rows257.
    for (size_t i = 0; i < 257; ++i) {
        const std::string name = "safe." + DataFilePlanModel::RowNumber(i);
        (i < 256 ? rows256 : rows257).push_back(SRowSeen{DataFilePlanModel::RowNumber(i), name, kData, 1});
        if (i < 256) {
            split256.push_back(Add(kData, 1));
            stored256.dataFiles.emplace_back(kData + name, kMB);
        }
    }
    // Prepending the first 256 makes rows257 hold all 257 rows in order.
    rows257.insert(rows257.begin(), rows256.begin(), rows256.end());
    split257 = split256;
    split257.push_back(Add(kData, 1));
    // Next is appended after the copy, so each script ends with exactly one Next.
    split256.push_back(Next());
    split257.push_back(Next());

    // Shortcut item 2 makes 1024 MB rows, so 3000 MB splits into 1024, 1024 and 952 (998244352
    // bytes). Item 3 makes one 2048 MB row. Item 1 makes 640 MB rows, so after 100 MB on /mnt/c
    // the other 2900 MB become four rows of 640 and one of 340. Edit(0, /mnt/d/, 9999) returns row
    // 0's 60 MB before taking, so the row keeps 60. Up(0) and Down(1) on the first and last rows
    // change nothing.
    const SCase cases[] = {
        {"a memory disk: no splitting, one formal data file of 1 MB", memDisk, {Split(), Next()}, {}, 1, {}, 1, -1,
         "next", {true}, {"/data/safe.QVT", {{"/data/safe.000", kMB}}}},
        {"an unsplit 100 MB disk: one data file beside the control file", disk(100), {Next()}, {}, 100, {}, 100, -1,
         "next", {true}, {"/data/safe.QVT", {{"/data/safe.000", 104857600}}}},
        {"an unsplit 4096 MB disk", disk(4096), {Next()}, {}, 4096, {}, 4096, -1, "next", {true},
         {"/data/safe.QVT", {{"/data/safe.000", 4294967296}}}},
        {"an unsplit 5000 MB disk", disk(5000), {Next()}, {}, 5000, {}, 5000, -1, "next", {true},
         {"/data/safe.QVT", {{"/data/safe.000", 5242880000}}}},
        {"3000 MB with 1GB volumes: three rows, Next once nothing remains", disk(3000),
         {Split(), Volume(2), Next()}, {}, 3000,
         {row(0, "safe.000", kData, 1024), row(1, "safe.001", kData, 1024), row(2, "safe.002", kData, 952)}, 0, 2,
         "next up down edit remove", {true},
         {"/data/safe.QVT",
          {{"/data/safe.000", 1073741824}, {"/data/safe.001", 1073741824}, {"/data/safe.002", 998244352}}}},
        {"a 2048 MB volume", disk(2048), {Split(), Volume(3), Next()}, {}, 2048, {row(0, "safe.000", kData, 2048)}, 0,
         -1, "next", {true}, {"/data/safe.QVT", {{"/data/safe.000", 2147483648}}}},
        {"splitting on: Next waits for the rest; + and the shortcut wait for a row", disk(100),
         {Split(), Add(kData, 60)}, {}, 100, {row(0, "safe.000", kData, 60)}, 40, -1, "add volume", {}, {}},
        {"one row selected of one: no moves", disk(100), {Split(), Add(kData, 60)}, {}, 100,
         {row(0, "safe.000", kData, 60)}, 40, 0, "add volume edit remove", {}, {}},
        {"a row gets at most what remains", disk(100), {Split(), Add(kData, 60), Add(kC, 70)}, {}, 100,
         {row(0, "safe.000", kData, 60), row(1, "safe.001", kC, 40)}, 0, 1, "next up down edit remove", {}, {}},
        {"an edit gives the row back before it takes", disk(100),
         {Split(), Add(kData, 60), Add(kC, 40), Edit(0, kD, 9999)}, {}, 100,
         {row(0, "safe.000", kD, 60), row(1, "safe.001", kC, 40)}, 0, -1, "next", {}, {}},
        {"a delete gives the row back and renumbers", disk(100),
         {Split(), Add(kData, 10), Add(kC, 20), Add(kD, 30), Delete(0)}, {}, 100,
         {row(0, "safe.000", kC, 20), row(1, "safe.001", kD, 30)}, 50, -1, "add volume", {}, {}},
        {"moving the second row up exchanges data, not names", disk(100),
         {Split(), Add(kData, 60), Add(kC, 40), Up(1), Up(0), Down(1)}, {}, 100,
         {row(0, "safe.000", kC, 40), row(1, "safe.001", kData, 60)}, 0, -1, "next", {}, {}},
        {"the shortcut keeps the rows there and fills what remains", disk(3000),
         {Split(), Add(kC, 100), Volume(1, kD)}, {}, 3000,
         {row(0, "safe.000", kC, 100), row(1, "safe.001", kD, 640), row(2, "safe.002", kD, 640),
          row(3, "safe.003", kD, 640), row(4, "safe.004", kD, 640), row(5, "safe.005", kD, 340)},
         0, -1, "next", {}, {}},
        {"the shortcut falls back to the control file's folder", disk(100), {Split(), Volume(1, "/gone/")}, {}, 100,
         {row(0, "safe.000", kData, 100)}, 0, -1, "next", {}, {}},
        {"custom volumes add nothing", disk(100), {Split(), Volume(0)}, {}, 100, {}, 100, -1, "add volume", {}, {}},
        {"the shortcut adds nothing past 256 rows", disk(999999999), {Split(), Volume(1)}, {{tooMany, Ui::IDOK}},
         999999999, {}, 999999999, -1, "add volume", {}, {}},
        {"256 rows are taken", disk(256), split256, {}, 256, rows256, 0, -1, "next", {true}, stored256},
        {"257 rows are refused", disk(257), split257, {{tooMany, Ui::IDOK}}, 257, rows257, 0, -1, "next", {false}, {}},
        {"a cipher leaves a disk's need alone", disk(100, 1), {}, {}, 100, {}, 100, -1, "next", {}, {}},
        {"a CD image of 1000000 bytes with a cipher needs 1 MB", cd(1000000, 1, 0), {}, {}, 1, {}, 1, -1, "next", {},
         {}},
        {"a 100 MB CD image compressed needs 101 MB (1024 blocks of 102515 bytes)", cd(100 * kMB, 0, 1), {}, {}, 101,
         {}, 101, -1, "next", {}, {}},
        {"two rows of 600 MB on a volume of 1000 MB: it is short", disk(1200),
         {Split(), Add(kC, 600), Add(kC, 600), Next(), Next()}, {{shortOf("/mnt/c/"), Ui::IDNO},
                                                                {shortOf("/mnt/c/"), Ui::IDYES}},
         1200, {row(0, "safe.000", kC, 600), row(1, "safe.001", kC, 600)}, 0, -1, "next", {false, true},
         {"/data/safe.QVT", {{"/mnt/c/safe.000", 600 * kMB}, {"/mnt/c/safe.001", 600 * kMB}}}},
        {"both volumes short: named in the order of their first row", disk(2400),
         {Split(), Add(kD, 600), Add(kC, 1200), Add(kD, 600), Next()}, {{shortOf("/mnt/d/,/mnt/c/"), Ui::IDNO}},
         2400, {row(0, "safe.000", kD, 600), row(1, "safe.001", kC, 1200), row(2, "safe.002", kD, 600)}, 0, -1,
         "next", {false}, {}},
        {"1000 MB on a volume of 1000 MB and a bit is enough", disk(2000),
         {Split(), Add(kC, 1000), Add(kD, 1000), Next()}, {}, 2000,
         {row(0, "safe.000", kC, 1000), row(1, "safe.001", kD, 1000)}, 0, -1, "next", {true},
         {"/data/safe.QVT", {{"/mnt/c/safe.000", 1000 * kMB}, {"/mnt/d/safe.001", 1000 * kMB}}}},
        {"an unsplit disk on the control file's volume", SWizard{FILE_DISK_IMAGE_CONTEXT, 1001 * kMB, 0, 0, "/mnt/c/a.QVT"},
         {Next()}, {{shortOf("/mnt/c/"), Ui::IDNO}}, 1001, {}, 1001, -1, "next", {false}, {}},
        {"a volume that cannot be asked", disk(100), {Split(), Add(kBroken, 100), Next()},
         {{{"无法获取/mnt/broken/的剩余空间", "错误", kErrorBox}, Ui::IDOK}}, 100, {row(0, "safe.000", kBroken, 100)},
         0, -1, "next", {false}, {}},
        {"a row's folder removed after it was chosen", disk(100), {Split(), Add(kC, 100), RemoveFolder(kC), Next()},
         {{{"目录/mnt/c/不存在", "错误", kErrorBox}, Ui::IDOK}}, 100, {row(0, "safe.000", kC, 100)}, 0, -1, "next",
         {false}, {}},
        {"the control file's folder removed after Next was enabled", disk(100), {RemoveFolder(kData), Next()},
         {{{"目录/data/不存在", "错误", kErrorBox}, Ui::IDOK}}, 100, {}, 100, -1, "", {false}, {}},
        {"a folder gone before it was added", disk(100), {Split(), Add("/gone/", 50)},
         {{{"目录/gone/不存在", "错误", kErrorBox}, Ui::IDOK}}, 100, {}, 100, -1, "add volume", {}, {}},
        {"showing the page again starts a new distribution", disk(3000), {Split(), Volume(2), Prior(), ShowAgain()},
         {}, 3000, {}, 3000, -1, "add volume", {}, {"/data/safe.QVT", {{"/data/safe.000", 1073741824},
                                                                       {"/data/safe.001", 1073741824},
                                                                       {"/data/safe.002", 998244352}}}},
        {"a control file without a name keeps Next off", disk(100), {Type("/data/")}, {}, 100, {}, 100, -1, "", {}, {}},
        {"a typed Windows form is taken", disk(100), {Type("Z:\\data\\镜像.QVT"), Next()}, {}, 100, {}, 100, -1, "next",
         {true}, {"/data/镜像.QVT", {{"/data/镜像.000", 100 * kMB}}}},
        {"a typed Windows form of a folder is no file", disk(100), {Type("Z:\\data\\")}, {}, 100, {}, 100, -1, "", {},
         {}},
        {"a relative path is no file", disk(100), {Type("safe.QVT")}, {}, 100, {}, 100, -1, "", {}, {}},
        {"a name without an extension gets one", disk(100), {Type("/data/safe"), Next()}, {}, 100, {}, 100, -1, "next",
         {true}, {"/data/safe", {{"/data/safe.000", 100 * kMB}}}},
        {"a control file named like its data file", disk(100), {Type("/data/a.000"), Next()},
         {{{"镜像文件名与数据文件名相同", "错误", kErrorBox}, Ui::IDOK}}, 100, {}, 100, -1, "next", {false}, {}},
        {"a control file named like a split data file elsewhere is fine", disk(100),
         {Type("/data/a.000"), Split(), Add(kC, 100), Next()}, {}, 100, {row(0, "a.000", kC, 100)}, 0, -1, "next",
         {true}, {"/data/a.000", {{"/mnt/c/a.000", 100 * kMB}}}},
        {"a memory disk may be named like a data file", SWizard{MEM_DISK_IMAGE_CONTEXT, kMB, 0, 0, "/data/a.000"},
         {Next()}, {}, 1, {}, 1, -1, "next", {true}, {"/data/a.000", {{"/data/a.000", kMB}}}},
    };
    // Each case builds its own machine, boxes, context and plan, so nothing carries over.
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeSystemInfo machine;
        MakeMachine(machine);
        CScriptedMessageBoxes boxes;
        for (const auto& [box, answer] : c.boxes)
            boxes.Expect(box, answer);
        WizardContext context;
        context.contextType = c.wizard.type;
        context.totalImageSize = c.wizard.totalBytes;
        context.FileDevice.cipherAlgorithm = c.wizard.cipher;
        context.FileDevice.compressAlgorithm = c.wizard.compress;
        // The compressed CD case's 101 MB is computed with level 3 in the context.
        context.FileDevice.compressLevel = 3;
        context.controlFileName = ContextPath(c.wizard.controlFile);
        DataFilePlanModel plan(machine, boxes);
        plan.Initialize(context);
        EXPECT_EQ(plan.ControlFileText(), c.wizard.controlFile);
        // Initialize has already shown the control file as text. Clearing it here means any name
        // at the end was stored by Next or Prior.
        context.controlFileName.clear();

        std::vector<bool> nexts;
        for (const SAct& act : c.script) {
            switch (act.what) {
            case SAct::kType: plan.SetControlFileText(act.text); break;
            case SAct::kSplit: plan.SetSplittingChecked(true); break;
            // Return values are dropped; a refusal shows instead in the rows, the boxes and the
            // buttons checked below.
            case SAct::kAdd: (void)plan.AddFilePart(act.text, act.number); break;
            case SAct::kEdit: (void)plan.EditFilePart(act.row, act.text, act.number); break;
            case SAct::kDelete: plan.DeleteFilePart(act.row); break;
            case SAct::kUp: (void)plan.MoveUp(act.row); break;
            case SAct::kDown: (void)plan.MoveDown(act.row); break;
            case SAct::kVolume: (void)plan.ApplyVolumeSize(act.number, act.text); break;
            case SAct::kNext: nexts.push_back(plan.Next()); break;
            case SAct::kPrior: plan.Prior(); break;
            case SAct::kShowAgain: plan.Initialize(context); break;
            case SAct::kRemoveFolder: machine.SetPathKind(ContextPath(act.text), EPathKind::Missing); break;
            }
        }
        // Every expected box was used up.
        EXPECT_EQ(boxes.Pending(), 0u);
        EXPECT_EQ(plan.TotalImageSizeMB(), c.neededMB);
        EXPECT_EQ(plan.LeftSizeMB(), c.leftMB);
        // Buttons is asked with the case's selected row after the whole script has run.
        EXPECT_EQ(ButtonWords(plan.Buttons(c.selected)), c.buttons);
        // Splitting is offered for every type except a memory disk.
        EXPECT_EQ(plan.Buttons(-1).splittingAllowed, c.wizard.type != MEM_DISK_IMAGE_CONTEXT);
        EXPECT_EQ(nexts, c.nexts);
        std::vector<SRowSeen> rows;
        for (size_t i = 0; i < plan.Rows().size(); ++i)
            rows.push_back(SRowSeen{DataFilePlanModel::RowNumber(i), plan.RowFileName(i), plan.Rows()[i].folder,
                                    plan.Rows()[i].sizeMB});
        EXPECT_EQ(rows, c.rows);

        const SStored none;
        // A case with an empty control file expects nothing stored: an empty name and no data
        // files.
        const SStored& stored = c.stored.controlFile.empty() ? none : c.stored;
        EXPECT_EQ(context.controlFileName, stored.controlFile.empty() ? "" : ContextPath(stored.controlFile));
        // ASSERT stops the case before fileParts is indexed past the stored count.
        ASSERT_EQ(context.FileDevice.filePartCount, stored.dataFiles.size());
        for (size_t i = 0; i < stored.dataFiles.size(); ++i) {
            EXPECT_EQ(context.FileDevice.fileParts[i].fileName, ContextPath(stored.dataFiles[i].first)) << i;
            EXPECT_EQ(context.FileDevice.fileParts[i].size, stored.dataFiles[i].second) << i;
        }
        // No case here meets an existing file, so no replace consent is ever recorded.
        EXPECT_TRUE(context.replaceConsent.empty());
    }
}

TEST_F(DataFilePlan, PathsReachTheContextWholeOrNotAtAll)
{
    // "Z:\data\" is 8 stored bytes; a name of n ASCII characters makes n more.
    const auto storedLength = [](size_t bytes) { return "/data/" + std::string(bytes - 8 - 4, 'a') + ".QVT"; };
    // Fifty pairs make 100 characters, 3 bytes each in UTF-8 and 2 each in the stored form.
    const std::string hundred = [] {
        std::string text;
        for (int i = 0; i < 50; ++i)
            text += "镜像";
        return text;
    }();
    // The 250-character folder alone puts a data file's stored form past 259 bytes, while the
    // control file stays short.
    const std::string longFolder = "/data/" + std::string(250, 'f') + "/";
    const Box tooLong{"镜像文件路径太长，请使用较短的路径", "错误", kErrorBox};
    struct SCase {
        const char* name;
        std::string text;
        uint32_t maxControlPathBytes;
        std::string rowFolder; // empty: not split
        bool nextEnabled;
        std::vector<std::pair<Box, int>> boxes;
        bool stored;
    };
    // The stored form is the 8 bytes of drive and folder, the a's and the 4 bytes of .QVT, so 259
    // bytes means 247 a's. With a limit of 0, 259 bytes pass and 260 are refused. At the caller's
    // limit of 211, the 100 characters store 8 + 200 + 4 = 212 bytes and are refused; at 259 they
    // fit.
    const SCase cases[] = {
        {"a folder named with a character whose second byte is a backslash", "/data/乗/镜像.QVT", 259, "/data/乗/", true,
         {}, true},
        {"a stored form of exactly 259 bytes", storedLength(259), 0, {}, true, {}, true},
        {"a stored form of 260 bytes", storedLength(260), 0, {}, true, {{tooLong, Ui::IDOK}}, false},
        {"a data file's stored form past 259 bytes", "/data/a.QVT", 0, longFolder, true, {{tooLong, Ui::IDOK}}, false},
        {"100 Chinese characters: 300 bytes in UTF-8, 200 stored", "/data/" + hundred + ".QVT", 259, {}, true, {},
         true},
        {"the same past the caller's buffer", "/data/" + hundred + ".QVT", 211, {}, true, {{tooLong, Ui::IDOK}}, false},
        {"a name with a colon has no Windows form", "/data/a:b.QVT", 0, {}, false, {}, false},
        {"a name with a backslash has no Windows form", "/data/a\\b.QVT", 0, {}, false, {}, false},
        {"text outside code page 936", "/data/\xF0\x9F\x98\x80.QVT", 0, {}, false, {}, false},
        {"a folder that is a file", "/data/file/a.QVT", 0, {}, false, {}, false},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeSystemInfo machine;
        MakeMachine(machine);
        // These extra folders serve the backslash and long-folder cases. /data/file is a file, so
        // a path through it has no folder.
        machine.SetPathKind(ContextPath("/data/乗"), EPathKind::Folder);
        machine.SetPathKind(ContextPath(longFolder), EPathKind::Folder);
        machine.SetPathKind(ContextPath("/data/file"), EPathKind::File);
        CScriptedMessageBoxes boxes;
        for (const auto& [box, answer] : c.boxes)
            boxes.Expect(box, answer);
        WizardContext context;
        context.contextType = FILE_DISK_IMAGE_CONTEXT;
        context.totalImageSize = 10 * kMB;
        context.maxControlPathBytes = c.maxControlPathBytes;
        DataFilePlanModel plan(machine, boxes);
        plan.Initialize(context);
        plan.SetControlFileText(c.text);
        // A split case puts one 10 MB row, the whole image, in the case's folder.
        if (!c.rowFolder.empty()) {
            plan.SetSplittingChecked(true);
            ASSERT_TRUE(plan.AddFilePart(c.rowFolder, 10));
        }
        // Names without a Windows form or a real folder keep Next off, so those cases end here.
        EXPECT_EQ(plan.Buttons(-1).next, c.nextEnabled);
        if (!c.nextEnabled)
            continue;
        // A path too long in its stored form is refused at Next with an error box, and nothing is
        // stored.
        EXPECT_EQ(plan.Next(), c.stored);
        if (c.stored) {
            const std::string folder = c.rowFolder.empty() ? std::string(kData) : c.rowFolder;
            const std::string dataFile = folder + plan.RowFileName(0);
            EXPECT_EQ(context.controlFileName, ContextPath(c.text));
            EXPECT_EQ(context.FileDevice.fileParts[0].fileName, ContextPath(dataFile));
            std::string host;
            // The stored name converts back to the same Linux path, so nothing was cut or changed
            // on the way.
            ASSERT_TRUE(HostPathFromContext(context.FileDevice.fileParts[0].fileName, host));
            EXPECT_EQ(host, dataFile);
        } else {
            EXPECT_EQ(context.controlFileName, "");
            EXPECT_EQ(context.FileDevice.filePartCount, 0u);
        }
    }
}

TEST_F(DataFilePlan, NoExistingFileIsNamedForWritingWithoutTheUsersYes)
{
    struct SCase {
        const char* name;
        uint8_t type;
        size_t rows; // 0: not split
        std::vector<std::pair<std::string, EPathKind>> existing;
        std::vector<std::pair<Box, int>> boxes;
        bool next;
        std::vector<std::string> consent;
    };
    // The question lists each existing file on its own line before asking whether to replace them.
    const auto question = [](const std::vector<std::string>& files) {
        std::string text = "下列文件已经存在:\n";
        for (const std::string& file : files)
            text += file + "\n";
        return Box{text + "是否覆盖这些文件?", "覆盖确认", kQuestionBox};
    };
    const auto notAFile = [](const std::string& file) {
        return Box{"文件" + file + "不是普通文件", "错误", kErrorBox};
    };
    std::vector<std::pair<std::string, EPathKind>> manyExisting;
    std::vector<std::string> manyShown, manyConsent;
    // There are 25 existing data files. The question shows the first 20 and then the total, while
    // consent covers all 25.
    for (size_t i = 0; i < 25; ++i) {
        const std::string file = "/data/safe." + DataFilePlanModel::RowNumber(i);
        manyExisting.emplace_back(file, EPathKind::File);
        manyConsent.push_back(ContextPath(file));
        if (i < 20)
            manyShown.push_back(file);
    }
    manyShown.push_back("……(共25项)");
    // A folder or other non-file at a name gets an error box and no question, even where the
    // control file also exists. A memory disk's data file is never asked about, but its control
    // file is.
    const SCase cases[] = {
        {"none", FILE_DISK_IMAGE_CONTEXT, 3, {}, {}, true, {}},
        {"the control file, No", FILE_DISK_IMAGE_CONTEXT, 3, {{"/data/safe.QVT", EPathKind::File}},
         {{question({"/data/safe.QVT"}), Ui::IDNO}}, false, {}},
        {"the control file and data file .001, Yes", FILE_DISK_IMAGE_CONTEXT, 3,
         {{"/data/safe.QVT", EPathKind::File}, {"/data/safe.001", EPathKind::File}},
         {{question({"/data/safe.QVT", "/data/safe.001"}), Ui::IDYES}}, true,
         {ContextPath("/data/safe.QVT"), ContextPath("/data/safe.001")}},
        {"an unsplit data file", FILE_DISK_IMAGE_CONTEXT, 0, {{"/data/safe.000", EPathKind::File}},
         {{question({"/data/safe.000"}), Ui::IDYES}}, true, {ContextPath("/data/safe.000")}},
        {"a folder at .000", FILE_DISK_IMAGE_CONTEXT, 3,
         {{"/data/safe.QVT", EPathKind::File}, {"/data/safe.000", EPathKind::Folder}},
         {{notAFile("/data/safe.000"), Ui::IDOK}}, false, {}},
        {"a FIFO as the control file", FILE_DISK_IMAGE_CONTEXT, 3, {{"/data/safe.QVT", EPathKind::Other}},
         {{notAFile("/data/safe.QVT"), Ui::IDOK}}, false, {}},
        {"a memory disk with an existing .000: no question", MEM_DISK_IMAGE_CONTEXT, 0,
         {{"/data/safe.000", EPathKind::File}}, {}, true, {}},
        {"a memory disk's control file", MEM_DISK_IMAGE_CONTEXT, 0, {{"/data/safe.QVT", EPathKind::File}},
         {{question({"/data/safe.QVT"}), Ui::IDYES}}, true, {ContextPath("/data/safe.QVT")}},
        {"a long list ends with its count", FILE_CDROM_IMAGE_CONTEXT, 25, manyExisting,
         {{question(manyShown), Ui::IDYES}}, true, manyConsent},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.name);
        CFakeSystemInfo machine;
        MakeMachine(machine);
        for (const auto& [file, kind] : c.existing)
            machine.SetPathKind(ContextPath(file), kind);
        CScriptedMessageBoxes boxes;
        for (const auto& [box, answer] : c.boxes)
            boxes.Expect(box, answer);
        WizardContext context;
        context.contextType = c.type;
        // The image is as many MB as there are rows, so rows of 1 MB fill it; an unsplit case uses
        // 1 MB.
        context.totalImageSize = (c.rows == 0 ? 1 : c.rows) * kMB;
        context.controlFileName = ContextPath("/data/safe.QVT");
        // Consent left in the context must be cleared by Initialize, and again by Prior below.
        context.replaceConsent = {"left from before"};
        DataFilePlanModel plan(machine, boxes);
        plan.Initialize(context);
        EXPECT_TRUE(context.replaceConsent.empty());
        if (c.rows != 0) {
            plan.SetSplittingChecked(true);
            for (size_t i = 0; i < c.rows; ++i)
                ASSERT_TRUE(plan.AddFilePart(kData, 1));
        }
        EXPECT_EQ(plan.Next(), c.next);
        // After a Yes, consent holds every existing file named for writing, as context paths.
        EXPECT_EQ(context.replaceConsent, c.consent);
        plan.Prior();
        EXPECT_TRUE(context.replaceConsent.empty());
    }
}

// Checks the real machine's free-space reading against df on the state root's volume.
TEST(DataFilePlanMachine, FreeSpaceIsWhatDfSeesAvailable)
{
    CSystemInfo system;
    const std::string root = ContextPath(test::StateRootPath());
    SVolumeSpace before, after;
    ASSERT_TRUE(system.VolumeSpace(root, before));
    // df gives the available bytes (-B1) of the same folder, taken between two readings of the
    // plan's own call.
    const test::CommandResult df = test::RunCommand("df -B1 --output=avail '" + test::StateRootPath() + "' | tail -1");
    ASSERT_TRUE(system.VolumeSpace(root, after));
    ASSERT_EQ(df.exitCode, 0) << df.output;
    // Other programs write meanwhile, not always in one direction: the
    // readings bound df's up to a margin far below a unit's error.
    constexpr uint64_t kMargin = 64 * kMB;
    const uint64_t available = std::stoull(df.output);
    // df's figure must lie between the lower reading less the margin and the higher reading plus
    // it.
    EXPECT_GE(available + kMargin, std::min(before.freeBytes, after.freeBytes));
    EXPECT_LE(available, std::max(before.freeBytes, after.freeBytes) + kMargin);
    // Both readings name the same mount point.
    EXPECT_EQ(before.mountPoint, after.mountPoint);
}

// A row's file name is the control file's name without its last extension, then a dot and the
// row's three-digit number.
TEST_F(DataFilePlan, RowsAreNamedAfterTheControlFileAsTyped)
{
    struct SCase {
        const char* text;
        size_t row;
        const char* name;
    };
    CFakeSystemInfo machine;
    CScriptedMessageBoxes boxes;
    DataFilePlanModel plan(machine, boxes);
    // a.b.QVT loses only .QVT, and a name without an extension is kept whole. The Windows form and
    // a lower-case .qvt work as well. Text with no file name gives a fixed placeholder name, while
    // .QVT alone leaves an empty stem.
    for (const SCase& c : {SCase{"/data/safe.QVT", 0, "safe.000"}, SCase{"/data/a.b.QVT", 12, "a.b.012"},
                           SCase{"/data/safe", 255, "safe.255"}, SCase{"Z:\\data\\安全.qvt", 1, "安全.001"},
                           SCase{"/data/", 0, "未知名称.000"}, SCase{"", 3, "未知名称.003"},
                           SCase{"/data/.QVT", 0, ".000"}}) {
        SCOPED_TRACE(c.text);
        plan.SetControlFileText(c.text);
        EXPECT_EQ(plan.RowFileName(c.row), c.name);
    }
    // RowNumber pads to three digits; 256 already has three and is not padded.
    EXPECT_EQ(DataFilePlanModel::RowNumber(7), "007");
    EXPECT_EQ(DataFilePlanModel::RowNumber(256), "256");
}

} // namespace
} // namespace Qvt
