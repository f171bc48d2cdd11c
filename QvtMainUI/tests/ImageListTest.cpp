// The image list on the real core in the test's state root: the rows the
// registry's image database gives at start (duplicates and over-long
// entries included), the database commands and what reaches the registry,
// the image list file's import and export, the detail panel, the commands
// that hand an image to the desktop and the core's tools, and the views.
// Images are ISO files that xorriso makes.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QListView>
#include <QMessageBox>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>
#include <QTreeView>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Base/LittleEndian.h"
#include "Platform/Messages/Qt/QtMessageBinding.h"
#include "Platform/Registry/RegKey.h"
#include "Platform/Text/Cp936.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Ui/UiApplication.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "Platform/Win32/IniDocument.h"
#include "Platform/Win32/ShellApi.h"
#include "QvtMainUI/ImageList.h"
#include "QvtMainUI/ImageListFile.h"
#include "QvtMainUI/MainFormFrame.h"
#include "QvtMainUI/MainImageList.h"
#include "QvtMainUI/QvtMainForm.h"
#include "QvtMainUI/StatusBar.h"
#include "QvtMainUI/tests/ConsoleTestCore.h"
#include "Shared/DriverAPI/DriverRecords.h"
#include "Shared/Image/QvtDeviceMountInfo.h"
#include "TestSupport/ShellCommand.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

using Registry::CRegKey;
using Registry::ERegAccess;
using Registry::ERegRoot;
using Registry::ERegStatus;
using Strings = std::vector<std::string>;

// The list's paths as the test writes and compares them.
std::vector<CUtf8Text> Utf8(const std::vector<std::string>& texts)
{
    std::vector<CUtf8Text> paths;
    for (const std::string& text : texts)
        paths.emplace_back(text);
    return paths;
}

// Back to plain byte strings so gtest prints both lists when they differ.
std::vector<std::string> Texts(const std::vector<CUtf8Text>& paths)
{
    std::vector<std::string> texts;
    for (const CUtf8Text& path : paths)
        texts.push_back(path.Bytes());
    return texts;
}
using Ui::test::CDialogDriver;

// The database key under the current user's hive: one sub-key per image, each with an ImageName
// value. RegistryEntries and WriteRegistryEntry reach it directly, not through the core.
constexpr char kDatabaseKey[] = "Software\\Brennix\\Qvtarken\\ImageDatabase";

// The real core, with the database's save, the repair and the wipe
// answering what a test scripts when it sets them.
class CImageListCore final : public test::CTestConsoleCore {
public:
    // With no error set, saves go to the real core. Once it is set, every save returns this pair
    // instead, without touching the registry.
    CErrorState saveError;
    // Repair and wipe answer NotImplemented until a test changes them; with that answer the
    // console shows the box with kNotImplementedText.
    CErrorState repairAnswer{eQvtError_NotImplemented};
    CErrorState wipeAnswer{eQvtError_NotImplemented};
    // The paths each tool was called with, as the core received them. The checks compare them with
    // StoredFromUtf8, so they are code page 936 bytes.
    Strings repaired, wiped;

    CErrorState QvtSaveImageDatabase(CQvtImageDatabase* database) override
    {
        return saveError.IsError() ? saveError : CTestConsoleCore::QvtSaveImageDatabase(database);
    }
    CErrorState QvtRepairImage(const char* path) override
    {
        // The path is recorded before the answer, so a test can see the call was made even when
        // the answer is an error.
        repaired.push_back(path);
        return repairAnswer;
    }
    CErrorState QvtWipeImage(const char* path) override
    {
        wiped.push_back(path);
        return wipeAnswer;
    }
};

// Converts between the UTF-8 the tests compare and the code page 936 bytes the core stores. A
// failed conversion fails the test but still returns what was produced.
std::string Utf8FromStored(const std::string& stored)
{
    std::string utf8;
    EXPECT_TRUE(Text::Utf8FromCp936(stored, utf8).IsntError());
    return utf8;
}

std::string StoredFromUtf8(const std::string& utf8)
{
    std::string stored;
    EXPECT_TRUE(Text::Cp936FromUtf8(utf8, stored).IsntError());
    return stored;
}

// The Windows path (UTF-8) of a host path.
std::string WindowsOf(const std::string& host)
{
    // The path translation works on stored bytes, so its result is brought back to UTF-8 for the
    // comparisons.
    std::string stored;
    EXPECT_TRUE(Text::WindowsPathFromHost(host, stored).IsntError()) << host;
    return Utf8FromStored(stored);
}

// The database's sub-keys' "ImageName", in the registry's order, as the
// registry's own command prints them.
Strings RegistryEntries()
{
    // The key is wrapped in single quotes so the command line passes it, backslashes included, as
    // one word.
    const std::string key = std::string("'HKCU\\") + kDatabaseKey + "'";
    const test::CommandResult listed = test::RunCommand(std::string(QVT_REG) + " list " + key);
    Strings entries;
    // A failing list command gives an empty result here, not a test failure.
    if (listed.exitCode != 0)
        return entries;
    std::istringstream names(listed.output);
    // Each output line is taken as one sub-key name, in the order the command prints them.
    for (std::string name; std::getline(names, name);) {
        const std::string subKey = std::string("'HKCU\\") + kDatabaseKey + "\\" + name + "'";
        const test::CommandResult value = test::RunCommand(std::string(QVT_REG) + " query " + subKey + " ImageName");
        // The query prints name, type and data separated by tabs. The data runs to the end of the
        // output, and its last character is dropped: "ImageName\tREG_SZ\tZ:\a.iso\n" gives
        // "Z:\a.iso".
        constexpr std::string_view kPrefix = "ImageName\tREG_SZ\t";
        EXPECT_EQ(value.exitCode, 0) << value.output;
        EXPECT_EQ(value.output.rfind(kPrefix, 0), 0u) << value.output;
        // Output no longer than the prefix holds no data and adds nothing, so the result can have
        // fewer entries than there are sub-keys.
        if (value.output.size() > kPrefix.size())
            entries.push_back(value.output.substr(kPrefix.size(), value.output.size() - kPrefix.size() - 1));
    }
    return entries;
}

// Writes sub-key `name` as another program's save leaves it.
void WriteRegistryEntry(const std::string& name, const std::string& path)
{
    CRegKey key;
    // Writes straight to the registry, not through the core, so a running console sees the entry
    // only when it next loads the database.
    ASSERT_EQ(CRegKey::Create(ERegRoot::CurrentUser, std::string(kDatabaseKey) + "\\" + name, {}, key),
              ERegStatus::Success);
    ASSERT_EQ(key.SetString("ImageName", path, Registry::REG_SZ), ERegStatus::Success);
}

// A driver with disk units, each holding the image at a path (UTF-8).
class CUnitsDriver final : public test::CNullDriverAPI {
public:
    // A unit's drive letter and the UTF-8 path of the image it holds. The path is converted to
    // stored bytes only when queried.
    struct SUnit {
        char letter;
        std::string imagePath;
    };
    std::vector<SUnit> units;

    // The full unit count is always reported, but only the first `capacity` entries are filled.
    // The unit's index goes in as the target id of its address, so QueryDevice gets it back with
    // UnitTargetId.
    CErrorState ListDevices(QvtDeviceListEntry* entries, uint32_t capacity, uint32_t* count) override
    {
        *count = static_cast<uint32_t>(units.size());
        for (uint32_t i = 0; i < units.size() && i < capacity; ++i) {
            StoreLE32(entries[i].bytes + QvtDeviceListEntry::kAddress, MakeUnitAddress(0, static_cast<uint8_t>(i), 0));
            StoreLE32(entries[i].bytes + QvtDeviceListEntry::kUnitKind, kQvtUnitKindDisk);
        }
        return {};
    }
    CErrorState QueryDevice(QvtUnitAddress address, QvtDeviceInfo* info) override
    {
        // An address whose target id lies past the unit list is refused with InvalidArgument.
        const size_t index = UnitTargetId(address);
        if (index >= units.size())
            return CErrorState(eQvtError_InvalidArgument);
        *info = {};
        // The record was zeroed first, so the path copied below ends in zero bytes. Every unit
        // reports an attached image and a medium in the drive.
        info->bytes[QvtDeviceInfo::kDriveLetter] = static_cast<uint8_t>(units[index].letter);
        info->bytes[QvtDeviceInfo::kImageAttached] = 1;
        info->bytes[QvtDeviceInfo::kMediumInDrive] = 1;
        // The path goes into the record in code page 936, the form the console reads back.
        const std::string path = StoredFromUtf8(units[index].imagePath);
        std::copy(path.begin(), path.end(), info->bytes + QvtDeviceInfo::kImagePath);
        return {};
    }
};

struct ImageList : ::testing::Test {
    ImageList()
    {
        Ui::AdoptApplication(&Ui::test::TestApplication());
        Messages::BindMessagesToQt();
        // The per-test state root: every image, list file, pipe and folder the tests make goes
        // under it.
        root = test::StateRootPath();
    }

    void SetUp() override
    {
        // One disc, copied under each name a test needs.
        std::filesystem::create_directories(root + "/content");
        std::ofstream(root + "/content/readme.txt") << "a disc\n";
        // The paths are quoted for the command line. Without a working xorriso, every test in this
        // fixture fails here.
        const test::CommandResult made = test::RunCommand("xorriso -outdev '" + root + "/disc.iso' -volid DISC -map '" +
                                                          root + "/content' / ");
        ASSERT_EQ(made.exitCode, 0) << made.output;
    }

    // A readable image named `name` in the state root; its Windows path.
    std::string Image(const std::string& name)
    {
        // A name may contain folders. They are made first, and an existing copy is overwritten, so
        // one name can be asked for twice.
        const std::string host = root + "/" + name;
        std::filesystem::create_directories(std::filesystem::path(host).parent_path());
        std::filesystem::copy_file(root + "/disc.iso", host, std::filesystem::copy_options::overwrite_existing);
        // Returns the Windows form of the path, the form the console lists and stores.
        return WindowsOf(host);
    }
    // A file that is no image.
    std::string Junk(const std::string& name)
    {
        // Its text is no image, so the core refuses to load it as one.
        std::ofstream(root + "/" + name) << "no image here\n";
        return WindowsOf(root + "/" + name);
    }

    std::unique_ptr<TfrmMainUI> Start()
    {
        // The form loads the registry's database as it is built, so entries must be written before
        // this call to show as rows.
        std::unique_ptr<TfrmMainUI> form = TfrmMainUI::Create(core);
        EXPECT_NE(form, nullptr);
        return form;
    }

    static CImageListPane& Pane(TfrmMainUI& form) { return *form.ImageList(); }
    // The image name of each model row, top to bottom.
    static Strings Rows(TfrmMainUI& form)
    {
        Strings rows;
        const CImageRowModel& model = Pane(form).Model();
        for (int row = 0; row < model.Count(); ++row)
            rows.push_back(model.Row(row).imageName);
        return rows;
    }
    static void Select(TfrmMainUI& form, int row)
    {
        QTreeView* view = form.Controls().ilvImageListView;
        // ClearAndSelect with Rows replaces any selection with the whole row, as a click would.
        view->selectionModel()->select(view->model()->index(row, 0),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }

    // Every form a test starts uses this core, so a test sets its fields, such as the driver or a
    // save error, before the command they should affect.
    CImageListCore core;
    std::string root;
};

TEST_F(ImageList, DuplicateAndOverLongRegistryEntriesNeitherEndTheConsoleNorHideLaterImages)
{
    const std::string first = Image("First.iso");
    const std::string last = Image("Last.iso");
    // A path a thousand characters long, to a file that does not exist.
    const std::string longPath = "Z:\\" + std::string(1000, 'x') + ".QVT";
    std::string shouted = first;
    // The first path in upper case: the console takes it for the same image and keeps only the
    // first.
    for (char& c : shouted)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    WriteRegistryEntry("0", first);
    WriteRegistryEntry("1", first);
    WriteRegistryEntry("2", shouted);
    WriteRegistryEntry("3", longPath);
    WriteRegistryEntry("4", last);

    std::unique_ptr<TfrmMainUI> form = Start();
    ASSERT_NE(form, nullptr);
    // Five entries give three rows. The exact duplicate of `first` and its upper-case form are
    // dropped; the long path and the image after it stay.
    EXPECT_EQ(Rows(*form), (Strings{first, longPath, last}));
    const CImageRowModel& model = Pane(*form).Model();
    // Row 0 is a readable ISO and gets the CD image kind. Row 1's file does not exist, so it gets
    // the unreadable icon.
    EXPECT_EQ(model.Row(0).kind.text, "镜像光盘");
    EXPECT_EQ(model.Row(1).kind.icon, kImageUnreadable) << "a path that is not there";
    EXPECT_EQ(model.Row(2).kind.icon, kImageCdImage);
    // Status panel 4 counts rows, so it shows 3 here, not the five registry entries.
    EXPECT_EQ(form->Controls().sbStatusBar->PanelText(4), QStringLiteral("3"));
}

TEST_F(ImageList, TheStateColumnNamesEveryUnitHoldingTheImageByItsExactPath)
{
    const std::string disc = Image("Held.iso");
    std::string otherCase = disc;
    // The same path with its last letter in upper case. The state column matches paths exactly, so
    // unit M is not named.
    otherCase.back() = 'O';
    WriteRegistryEntry("0", disc);
    CUnitsDriver driver;
    driver.units = {{'K', disc}, {'M', otherCase}, {'L', disc}};
    // Set before Start, so the first load queries these units.
    core.driverInterface = &driver;
    std::unique_ptr<TfrmMainUI> form = Start();
    ASSERT_NE(form, nullptr);
    const ImageNodeInfo& row = Pane(*form).Model().Row(0);
    EXPECT_EQ(row.mountState, "K:\\ L:\\ ");
    EXPECT_EQ(row.mountedDeviceList.size(), 2u);
    const QModelIndex state = Pane(*form).Model().index(0, CImageRowModel::kStateColumn);
    EXPECT_EQ(state.data().toString(), QStringLiteral("K:\\ L:\\ "));
}

TEST_F(ImageList, AddingPutsTheImageInTheRegistryOnceAndRefusesWhatIsNoImage)
{
    const std::string disc = Image("镜像 目录/Disc One.iso");
    const std::string junk = Junk("notes.QVT");
    std::unique_ptr<TfrmMainUI> form = Start();
    ASSERT_NE(form, nullptr);
    CImageListPane& pane = Pane(*form);
    QTreeView* view = form->Controls().ilvImageListView;

    // The first add creates one row and one registry entry.
    ASSERT_EQ(pane.AddImageToDatabase(disc, true), CErrorState());
    EXPECT_EQ(Rows(*form), Strings{disc});
    EXPECT_EQ(RegistryEntries(), Strings{disc});

    // Listed already, in other letters: the row gets the focus, not the
    // selection, and no second row or entry comes.
    std::string other = disc;
    // Upper-casing the last letter gives another spelling of the same file name, which the pane
    // matches to the listed row.
    other.back() = 'O';
    ASSERT_EQ(pane.AddImageToDatabase(other, true), CErrorState());
    EXPECT_EQ(Rows(*form), Strings{disc});
    EXPECT_EQ(RegistryEntries(), Strings{disc});
    EXPECT_EQ(view->selectionModel()->currentIndex().row(), 0);
    EXPECT_FALSE(view->selectionModel()->hasSelection());

    // What the core cannot read as an image: its error, nothing changed.
    CQvtDeviceMountInfo* mountInfo = nullptr;
    // The expected error comes from the core itself, so the test holds whatever code the core
    // returns for a file that is no image.
    const CErrorState expected = core.QvtLoadImageMountInfo(StoredFromUtf8(junk).c_str(), &mountInfo);
    ASSERT_TRUE(expected.IsError());
    EXPECT_EQ(pane.AddImageToDatabase(junk, true), expected);
    EXPECT_EQ(Rows(*form), Strings{disc});
    EXPECT_EQ(RegistryEntries(), Strings{disc});
    // The row count in the status bar stays at 1.
    EXPECT_EQ(form->Controls().sbStatusBar->PanelText(4), QStringLiteral("1"));
}

TEST_F(ImageList, TheAddCommandTakesTheChosenFileAndShowsWhatFailed)
{
    const std::string disc = Image("Chosen.ISO");
    Junk("bad.qvt");
    std::unique_ptr<TfrmMainUI> form = Start();
    ASSERT_NE(form, nullptr);
    {
        // The block ends the dialog driver before the checks, so the scripted dialog belongs to
        // this one trigger.
        CDialogDriver dialogs;
        dialogs.Expect("odOpenDialog", [&](QWidget& window) {
            CDialogDriver::ChooseFile(window, QString::fromStdString(root + "/Chosen.ISO"));
        });
        form->Action("actAddImage")->trigger();
    }
    EXPECT_EQ(Rows(*form), Strings{disc});
    EXPECT_EQ(RegistryEntries(), Strings{disc});
    {
        // The core's box tells why the file was refused.
        CDialogDriver dialogs;
        dialogs.Expect("odOpenDialog", [&](QWidget& window) {
            CDialogDriver::ChooseFile(window, QString::fromStdString(root + "/bad.qvt"));
        });
        // The refused file brings the core's error box; clicking OK closes it so the trigger can
        // return.
        dialogs.Expect("MessageBox", [](QWidget& box) { CDialogDriver::Click(box, "btnOK"); });
        form->Action("actAddImage")->trigger();
    }
    EXPECT_EQ(Rows(*form), Strings{disc});
    ASSERT_FALSE(core.log.empty());
    // The last log line starts with QvtShowErrorBox, so the box came from the core.
    EXPECT_EQ(core.log.back().rfind("QvtShowErrorBox ", 0), 0u) << core.log.back();
}

TEST_F(ImageList, ChangesKeepWhatAnotherProgramSavedAndAFailedSaveKeepsTheRow)
{
    const std::string a = Image("a.iso");
    const std::string b = Image("b.iso");
    const std::string c = Image("c.iso");
    WriteRegistryEntry("0", a);
    std::unique_ptr<TfrmMainUI> form = Start();
    ASSERT_NE(form, nullptr);
    CImageListPane& pane = Pane(*form);

    WriteRegistryEntry("1", b); // another program's save
    ASSERT_EQ(pane.AddImageToDatabase(c, false), CErrorState());
    // The save merges: b, written without the console's knowledge, stays, and c follows it.
    EXPECT_EQ(RegistryEntries(), (Strings{a, b, c}));
    EXPECT_EQ(Rows(*form), (Strings{a, c})) << "the list reloads on the other program's notice only";

    // Removing a drops its row and its entry. b is still not shown, since no notice came for it.
    ASSERT_EQ(pane.RemoveImageFromDatabase(a), CErrorState());
    EXPECT_EQ(RegistryEntries(), (Strings{b, c}));
    EXPECT_EQ(Rows(*form), Strings{c});

    // A row whose path the database lost goes all the same.
    pane.ReloadImageList();
    // Reloading reads the database again and picks up b.
    EXPECT_EQ(Rows(*form), (Strings{b, c}));
    // The test rewrites the database under the pane: c goes into sub-key 0 and sub-key 1 is
    // deleted. The removal below therefore meets a database the pane did not write.
    WriteRegistryEntry("0", c);
    CRegKey parent;
    ASSERT_EQ(CRegKey::Open(ERegRoot::CurrentUser, kDatabaseKey, ERegAccess::ReadWrite, parent), ERegStatus::Success);
    ASSERT_EQ(parent.DeleteSubKey("1"), ERegStatus::Success);
    ASSERT_EQ(pane.RemoveImageFromDatabase(b), CErrorState());
    EXPECT_EQ(Rows(*form), Strings{c});

    // A save that fails: the pair is the core's, the row stays.
    core.saveError = CErrorState(eQvtError_RegistryOperation, 5);
    // From here every save returns this pair. The pane hands it back unchanged from a remove and
    // from an add, and neither changes the rows.
    EXPECT_EQ(pane.RemoveImageFromDatabase(c), core.saveError);
    EXPECT_EQ(Rows(*form), Strings{c});
    Select(*form, 0);
    {
        // The command shows the core's box for it.
        CDialogDriver dialogs;
        dialogs.Expect("MessageBox", [](QWidget& box) { CDialogDriver::Click(box, "btnOK"); });
        // Through the command, the pair reaches the core's error box, whose log line names the
        // error code.
        form->Action("actRemoveImage")->trigger();
    }
    EXPECT_EQ(core.log.back(), "QvtShowErrorBox " + std::to_string(eQvtError_RegistryOperation));
    EXPECT_EQ(Rows(*form), Strings{c});
    EXPECT_EQ(pane.AddImageToDatabase(a, true), core.saveError);
    EXPECT_EQ(Rows(*form), Strings{c});
}

TEST_F(ImageList, AnImportAddsTheRegularFilesItListsAndOpensNothingElse)
{
    const std::string disc = Image("disc one.iso");
    const std::string listed = Image("Listed.iso");
    const std::string junk = Junk("junk.QVT");
    // A named pipe: opening it to read would block with no writer, so the import must look at the
    // file type before it opens anything.
    ASSERT_EQ(::mkfifo((root + "/pipe.QVT").c_str(), 0600), 0);
    std::filesystem::create_directories(root + "/folder.QVT");
    // In order: an image, a missing file, a regular file that is no image, the pipe, a device, a
    // folder, the listed image with an upper-case extension, and one image past the count.
    const Strings entries = {disc,
                             WindowsOf(root + "/missing.QVT"),
                             junk,
                             WindowsOf(root + "/pipe.QVT"),
                             WindowsOf("/dev/zero"),
                             WindowsOf(root + "/folder.QVT"),
                             listed.substr(0, listed.size() - 3) + "ISO",
                             Image("beyond the count.iso")};
    Win32::CIniDocument file;
    ASSERT_EQ(WriteImageList(file, Utf8(entries)), CErrorState());
    // Count is lowered by one, so the last entry lies beyond it and is not imported.
    file.SetValue("Images", "Count", std::to_string(entries.size() - 1));
    ASSERT_TRUE(file.Save(root + "/list.qvl"));

    WriteRegistryEntry("0", listed);
    std::unique_ptr<TfrmMainUI> form = Start();
    ASSERT_NE(form, nullptr);
    Pane(*form).ImportImageList(WindowsOf(root + "/list.qvl"));
    // listed stays first, then disc and junk in file order. The missing file, pipe, device and
    // folder are skipped, and the case variant of listed adds nothing. junk is added although it
    // is unreadable, and gets the unreadable icon.
    EXPECT_EQ(Rows(*form), (Strings{listed, disc, junk}));
    EXPECT_EQ(RegistryEntries(), (Strings{listed, disc, junk}));
    EXPECT_EQ(Pane(*form).Model().Row(2).kind.icon, kImageUnreadable);
    EXPECT_EQ(form->Controls().sbStatusBar->PanelText(4), QStringLiteral("3"));

    // Files that list nothing.
    for (const char* text : {"", "[Images]\r\nCount=0\r\n[ImageLocation]\r\n0=" , "[ImageLocation]\r\n0=x\r\n"}) {
        // In turn: an empty file, a count of 0, and no Images section. Each gets an image path on
        // its last line, which the import must still ignore.
        std::ofstream(root + "/empty.qvl", std::ios::binary) << text << StoredFromUtf8(Image("never.iso"));
        Pane(*form).ImportImageList(WindowsOf(root + "/empty.qvl"));
        EXPECT_EQ(Rows(*form).size(), 3u) << text;
    }
}

// A list file beyond 16 MiB is refused with the system's error before it
// is read (a sparse file, so the test writes nothing of it); one at the
// bound is read.
TEST_F(ImageList, AnImportBeyondTheBoundIsRefusedBeforeItIsRead)
{
    const std::string listed = Image("资料.iso");
    std::unique_ptr<TfrmMainUI> form = Start();
    ASSERT_NE(form, nullptr);
    Win32::CIniDocument file;
    ASSERT_EQ(WriteImageList(file, Utf8({listed})), CErrorState());
    // 16 MiB plus one byte and 3 GiB are refused, and exactly 16 MiB is read. The shift binds
    // tighter than |, so the first size is 16777216 | 1 = 16777217.
    for (const uint64_t size : {uint64_t{16} << 20 | 1, uint64_t{3} << 30, uint64_t{16} << 20}) {
        SCOPED_TRACE(size);
        const std::string path = root + "/报告.qvl";
        ASSERT_TRUE(file.Save(path));
        // The saved list text stays at the start, with zero bytes after it up to the size.
        std::filesystem::resize_file(path, size);
        core.log.clear();
        // Above the bound: the FileRead box comes from the core, and no row is added.
        if (size > (uint64_t{16} << 20)) {
            {
                CDialogDriver dialogs;
                dialogs.Expect("MessageBox", [](QWidget& box) { CDialogDriver::Click(box, "btnOK"); });
                Pane(*form).ImportImageList(WindowsOf(path));
            }
            EXPECT_EQ(core.log, Strings{"QvtShowErrorBox " + std::to_string(eQvtError_FileRead)});
            EXPECT_TRUE(Rows(*form).empty());
        } else {
            // At the bound the file is read and no box appears; the rows are not checked.
            Pane(*form).ImportImageList(WindowsOf(path));
            EXPECT_EQ(core.log, Strings{}) << "no box";
        }
    }
}

TEST_F(ImageList, AnExportImportsIntoAnEmptyListAsTheSameRowsInOrder)
{
    // The names include a Chinese folder and a space, so the round trip goes through code page
    // 936.
    const Strings images = {Image("镜像/工作.iso"), Image("b b.iso"), Image("A.iso")};
    for (size_t i = 0; i < images.size(); ++i)
        WriteRegistryEntry(std::to_string(i), images[i]);
    std::unique_ptr<TfrmMainUI> form = Start();
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(Rows(*form), images);

    {
        CDialogDriver dialogs;
        dialogs.Expect("sdSaveDialog", [&](QWidget& window) {
            // The name has no extension; the dialog's default adds .QVL in upper case, which the
            // load below relies on.
            CDialogDriver::ChooseFile(window, QString::fromStdString(root + "/exported"));
        });
        form->Action("actExportImageList")->trigger();
    }
    Win32::CIniDocument written;
    ASSERT_TRUE(written.Load(root + "/exported.QVL")) << "the default extension";
    EXPECT_EQ(Texts(ReadImageList(written)), images);

    // Empty the list first, so the import alone rebuilds it.
    for (const std::string& image : images)
        ASSERT_EQ(Pane(*form).RemoveImageFromDatabase(image), CErrorState());
    ASSERT_TRUE(Rows(*form).empty());
    {
        CDialogDriver dialogs;
        dialogs.Expect("odOpenDialog", [&](QWidget& window) {
            CDialogDriver::ChooseFile(window, QString::fromStdString(root + "/exported.QVL"));
        });
        form->Action("actImportImageList")->trigger();
    }
    EXPECT_EQ(Rows(*form), images);
    EXPECT_EQ(RegistryEntries(), images);
}

// The image list file on the names a Chinese user gives images: an export
// stores each in code page 936, and an import into an empty list brings
// back the same rows and database entries.
using ImageListNames = ImageList;

TEST_F(ImageListNames, AnExportAndImportKeepEveryNameTheUserGave)
{
    // The folder name is Chinese too, so both the folder and the file name are converted.
    std::string longName = "资料/";
    for (int i = 0; i < 12; ++i)
        longName += "报告资料"; // 48 characters: 96 bytes stored, 144 in UTF-8
    longName += ".iso";
    const Strings images = {Image("docs.iso"), Image("报告.iso"), Image("资料/表.iso"), Image("表/资料.iso"),
                            Image(longName)};
    for (size_t i = 0; i < images.size(); ++i)
        WriteRegistryEntry(std::to_string(i), images[i]);
    std::unique_ptr<TfrmMainUI> form = Start();
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(Rows(*form), images);

    // Called directly, without the save dialog, so the name already carries its extension.
    Pane(*form).ExportImageList(WindowsOf(root + "/names.QVL"));
    std::ifstream exported(root + "/names.QVL", std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(exported), std::istreambuf_iterator<char>()};
    // Each image must appear as key=path in code page 936 with a \r\n ending, keyed by its row
    // number.
    for (size_t i = 0; i < images.size(); ++i)
        EXPECT_NE(bytes.find(std::to_string(i) + "=" + StoredFromUtf8(images[i]) + "\r\n"), std::string::npos)
            << images[i];

    for (const std::string& image : images)
        ASSERT_EQ(Pane(*form).RemoveImageFromDatabase(image), CErrorState());
    ASSERT_TRUE(Rows(*form).empty());
    Pane(*form).ImportImageList(WindowsOf(root + "/names.QVL"));
    EXPECT_EQ(Rows(*form), images);
    EXPECT_EQ(RegistryEntries(), images);
}

// An image whose name code page 936 cannot hold (another program listed it)
// cannot be named in the list file: the export shows the system's error and
// writes nothing, instead of a list that silently misses it.
TEST_F(ImageListNames, AnExportThatCannotNameAnImageShowsTheErrorAndWritesNothing)
{
    const std::string report = Image("报告.iso");
    WriteRegistryEntry("0", report);
    WriteRegistryEntry("1", "Z:\\\xF0\x9F\x98\x80.iso");
    std::unique_ptr<TfrmMainUI> form = Start();
    ASSERT_NE(form, nullptr);
    // Both entries give rows, so the name the export cannot convert is in the list when it runs.
    ASSERT_EQ(Rows(*form).size(), 2u);
    core.log.clear();
    {
        CDialogDriver dialogs;
        dialogs.Expect("MessageBox", [](QWidget& box) { CDialogDriver::Click(box, "btnOK"); });
        Pane(*form).ExportImageList(WindowsOf(root + "/refused.QVL"));
    }
    // The export writes no file at all, not a partial list.
    EXPECT_FALSE(std::filesystem::exists(root + "/refused.QVL"));
    ASSERT_FALSE(core.log.empty());
    EXPECT_EQ(core.log.back(), "QvtShowErrorBox " + std::to_string(eQvtError_StringOperation));
}

TEST_F(ImageList, TheDetailPanelShowsTheSelectedImageAndNothingOfAnUnreadableOne)
{
    const std::string disc = Image("Detail.iso");
    const std::string junk = Junk("junk.qvt");
    WriteRegistryEntry("0", disc);
    WriteRegistryEntry("1", junk);
    std::unique_ptr<TfrmMainUI> form = Start();
    ASSERT_NE(form, nullptr);
    const SImageDetailControls& detail = form->Controls().detail;

    // The path label shows the host form of the path, not the Windows form the row keeps.
    Select(*form, 0);
    EXPECT_EQ(detail.lbImageNameValue->text(), QStringLiteral("Detail.iso"));
    EXPECT_EQ(detail.lbImageTypeValue->text(), QStringLiteral("镜像光盘"));
    EXPECT_EQ(detail.lbImagePathValue->text().toStdString(), root + "/Detail.iso") << "the Linux form of " << disc;
    EXPECT_FALSE(detail.lbImageSizeValue->text().isEmpty());
    EXPECT_FALSE(detail.ckbIsEncrypted->isChecked());
    EXPECT_FALSE(detail.ckbIsCompressed->isChecked());
    EXPECT_TRUE(detail.lbImageNameValue->isEnabled());
    const QStringList lines = form->Controls().redtImageDetail->toPlainText().split(QLatin1Char('\n'));
    EXPECT_EQ(lines.value(0), QStringLiteral("镜像名称: \t\tDetail.iso"));
    EXPECT_EQ(lines.value(2), QStringLiteral("镜像大小: \t\t") + detail.lbImageSizeValue->text());
    EXPECT_EQ(lines.value(5), QStringLiteral("加密算法: \t\t无"));
    EXPECT_TRUE(form->Action("actRemoveImage")->isEnabled());

    // Selecting the unreadable row blanks and disables the labels and their captions, and empties
    // the detail text.
    Select(*form, 1);
    EXPECT_TRUE(detail.lbImageNameValue->text().isEmpty());
    EXPECT_FALSE(detail.lbImageNameValue->isEnabled());
    EXPECT_FALSE(detail.captions.value(0)->isEnabled());
    EXPECT_TRUE(form->Controls().redtImageDetail->toPlainText().isEmpty());

    // Clearing the selection disables the remove command, which was enabled while a row was
    // selected.
    form->Controls().ilvImageListView->selectionModel()->clearSelection();
    EXPECT_FALSE(form->Action("actRemoveImage")->isEnabled());
}

TEST_F(ImageList, LocateHandsTheFolderWholeToTheDesktopAndNoShell)
{
    // A folder name with a quote, a semicolon, $(...) and backticks. Any shell that read it would
    // run the touch commands and create x or y.
    const std::string folder = "it's a;b $(touch x) `touch y` 中文";
    const std::string disc = Image(folder + "/Disc.iso");
    std::unique_ptr<TfrmMainUI> form = Start();
    ASSERT_NE(form, nullptr);
    ASSERT_EQ(Pane(*form).AddImageToDatabase(disc, false), CErrorState());
    std::vector<Win32::SShellExecuteCall> calls;
    // The recorder takes the place of the shell call and returns the one it replaced, which is put
    // back right after the trigger.
    const auto previous = Win32::SetShellExecuteRecorder([&](const Win32::SShellExecuteCall& call) {
        calls.push_back(call);
    });
    Select(*form, 0);
    form->Action("actLocateImage")->trigger();
    Win32::SetShellExecuteRecorder(previous);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].verb, "open");
    // The single call opens the folder's Windows path with a trailing backslash, in code page 936,
    // with no parameters.
    EXPECT_EQ(calls[0].file, StoredFromUtf8(WindowsOf(root + "/" + folder) + "\\"));
    EXPECT_TRUE(calls[0].parameters.empty());
    EXPECT_FALSE(std::filesystem::exists("x"));
    EXPECT_FALSE(std::filesystem::exists(root + "/x"));
}

TEST_F(ImageList, RepairAndWipeHandTheImageToTheCoreAndSayWhenTheToolIsNotThere)
{
    const std::string disc = Junk("Tool.QVT"); // a control file that is damaged
    WriteRegistryEntry("0", disc);
    std::unique_ptr<TfrmMainUI> form = Start();
    ASSERT_NE(form, nullptr);
    Select(*form, 0);
    // Both tools give the fixture's default NotImplemented answer, and each command shows the box
    // with kNotImplementedText.
    for (const char* action : {"actRepairImage", "actWipeImage"}) {
        CDialogDriver dialogs;
        dialogs.Expect("MessageBox", [](QWidget& box) {
            EXPECT_TRUE(Ui::test::ShowsText(box, QString::fromUtf8(kNotImplementedText)));
            CDialogDriver::Click(box, "btnOK");
        });
        form->Action(action)->trigger();
    }
    // The path reaches repair in code page 936, and the row survives both failed commands.
    EXPECT_EQ(core.repaired, Strings{StoredFromUtf8(disc)});
    EXPECT_EQ(Rows(*form), Strings{disc});

    // Another failure shows nothing; a wipe that went through takes the row.
    core.wipeAnswer = CErrorState(eQvtError_Cancelled);
    // Cancelled brings no box, since no dialog is scripted, and the row stays.
    form->Action("actWipeImage")->trigger();
    EXPECT_EQ(Rows(*form), Strings{disc});
    core.wipeAnswer = CErrorState();
    // A wipe that succeeds removes the row and the registry entry.
    form->Action("actWipeImage")->trigger();
    EXPECT_TRUE(Rows(*form).empty());
    EXPECT_TRUE(RegistryEntries().empty());
}

TEST_F(ImageList, TheViewsShareRowsAndSelectionAndTheListShowsOnScreen)
{
    const Strings images = {Image("Work.iso"), Image("Setup.iso"), Junk("Lost.QVT")};
    for (size_t i = 0; i < images.size(); ++i)
        WriteRegistryEntry(std::to_string(i), images[i]);
    std::unique_ptr<TfrmMainUI> form = Start();
    ASSERT_NE(form, nullptr);
    const SMainFormControls& controls = form->Controls();
    // Shown with its events processed, so the screenshot captures laid-out widgets.
    form->show();
    QApplication::processEvents();
    Select(*form, 1);
    std::filesystem::create_directories(QVT_SCREENSHOT_DIR);
    // GrabAndCheck returns the problems it found in the screenshot; each is reported without
    // stopping the test.
    for (const std::string& problem :
         Ui::test::GrabAndCheck(*form, QStringLiteral(QVT_SCREENSHOT_DIR "/frmMainUI-images.png")))
        ADD_FAILURE() << problem;

    // The icon view comes up with row 1 still selected, as the two views share the selection.
    form->Action("actListViewIcon")->trigger();
    EXPECT_EQ(controls.stkImageViews->currentWidget(), controls.ilvImageIconView);
    EXPECT_EQ(controls.ilvImageIconView->selectionModel()->selectedRows().value(0).row(), 1);
    // A click at the centre of row 0's icon selects that row, and the detail panel follows it.
    QTest::mouseClick(controls.ilvImageIconView->viewport(), Qt::LeftButton, {},
                      controls.ilvImageIconView->visualRect(controls.ilvImageIconView->model()->index(0, 0)).center());
    EXPECT_EQ(Pane(*form).SelectedRow(), 0);
    EXPECT_EQ(controls.detail.lbImageNameValue->text(), QStringLiteral("Work.iso"));
    QApplication::processEvents();
    for (const std::string& problem :
         Ui::test::GrabAndCheck(*form, QStringLiteral(QVT_SCREENSHOT_DIR "/frmMainUI-image-icons.png")))
        ADD_FAILURE() << problem;
    form->Action("actListViewReport")->trigger();
    EXPECT_EQ(controls.stkImageViews->currentWidget(), controls.ilvImageListView);
}

} // namespace
} // namespace Qvt
