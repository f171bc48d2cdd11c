// The skin form: the shared block's skin id picks the application's look
// (Python's zlib unpacks the skin library's resource for the expected
// sheet); ids out of range take 20000; a skin that is missing or damaged
// gives the built-in look; an unreachable block gives 20000; of the
// registered message only the skin change counts.
#include <gtest/gtest.h>

#include <QApplication>

#include <fstream>
#include <map>
#include <string>

#include "External/QvtSkinDLL/QvtSkinDLL.h"
#include "Platform/Messages/Qt/QtMessageBinding.h"
#include "Platform/Messages/WindowApi.h"
#include "Platform/Ui/ThemeEngine.h"
#include "Platform/Ui/UiApplication.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "Platform/Win32/ResourceApi.h"
#include "QvtCoreDLL/SharedBlock/QvtWindowMessages.h"
#include "QvtCoreDLL/SharedBlock/SharedBlockCalls.h"
#include "QvtCoreDLL/Ui/SkinEngineForm.h"
#include "TestSupport/ShellCommand.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

using namespace Win32;

// A shared block in the test's memory, or one that cannot be opened.
class CTestSharedBlock final : public ISharedBlockCalls {
public:
    // When false, QvtOpenSharedMemory fails with an error state and never sets its outputs, so the
    // form has to fall back; the unreachable-block test expects 20000 in that case.
    bool reachable = true;
    QvtSharedBlock block{};
    // Counts only successful opens, so TheSharedIdPicksTheLook can check that each of them is
    // matched by a QvtCloseSharedMemory call.
    int opens = 0;
    int closes = 0;

    CErrorState QvtWaitNamedMutex(HANDLE, uint32_t) override { return {}; }
    CErrorState QvtReleaseNamedMutex(HANDLE) override { return {}; }
    CErrorState QvtOpenSharedMemory(SharedMemory** memory, HANDLE* mutex) override
    {
        if (!reachable)
            return CErrorState(-99925);
        ++opens;
        *memory = reinterpret_cast<SharedMemory*>(&block);
        *mutex = reinterpret_cast<HANDLE>(&block);
        return {};
    }
    CErrorState QvtGetSharedBlock(SharedMemory*, QvtSharedBlock** shared) override
    {
        *shared = &block;
        return {};
    }
    void QvtCloseSharedMemory(SharedMemory*, HANDLE) override { ++closes; }
};

// The sheet of skin `id` as Python's zlib unpacks the library's resource;
// each skin is unpacked once.
QString SheetByPython(WORD id)
{
    // Static, so the cache outlives each test, and Python runs at most once per skin id in the
    // whole test program.
    static std::map<WORD, QString> unpacked;
    if (const auto known = unpacked.find(id); known != unpacked.end())
        return known->second;
    const HMODULE library = GetSkinDLLHandle();
    const HRSRC resource = FindResourceA(library, MAKEINTRESOURCEA(id), RT_RCDATA);
    EXPECT_NE(resource, nullptr);
    // Both paths are fixed, so each new id overwrites the previous id's files; only the cached
    // text is kept.
    const std::string packed = test::StateRootPath() + "/skin.bin";
    const std::string sheet = test::StateRootPath() + "/skin.qss";
    std::ofstream(packed, std::ios::binary)
        .write(static_cast<const char*>(LockResource(LoadResource(library, resource))),
               SizeofResource(library, resource));
    // The Python one-liner drops the resource's first 16 bytes and zlib-decompresses the rest into
    // the sheet file.
    const test::CommandResult python = test::RunCommand(
        std::string(QVT_PYTHON) +
        " -c \"import sys, zlib; open(sys.argv[2], 'wb').write(zlib.decompress(open(sys.argv[1], 'rb').read()[16:]))\" " +
        packed + " " + sheet);
    EXPECT_EQ(python.exitCode, 0) << python.output;
    std::ifstream file(sheet, std::ios::binary);
    // Stores the read text under the id before returning it, so the next call for that id takes
    // the early return.
    return unpacked[id] = QString::fromStdString(std::string(std::istreambuf_iterator<char>(file), {}));
}

struct SkinEngineForm : ::testing::Test {
    SkinEngineForm()
    {
        Ui::AdoptApplication(&Ui::test::TestApplication());
        Messages::BindMessagesToQt();
    }
    // Going back to the built-in theme keeps a style sheet applied in one test out of the next
    // test's checks of qApp->styleSheet().
    ~SkinEngineForm() override { Ui::SelectBuiltInTheme(); }

    CTestSharedBlock shared;
};

TEST_F(SkinEngineForm, TheSharedIdPicksTheLook)
{
    struct SCase {
        int32_t shared;
        int32_t current;
    };
    // For example, -1 stays -1 with an empty style sheet, and 20000 to 20005 are kept as given.
    // 20006 and 19999 fall outside that range and give 20000.
    const SCase cases[] = {{-1, -1}, {20000, 20000}, {20003, 20003}, {20005, 20005}, {20006, 20000}, {19999, 20000}};
    for (const SCase& c : cases) {
        SCOPED_TRACE(c.shared);
        // Stores -1 as 0xFFFFFFFF; the form still reports -1 for it.
        shared.block.SkinId = static_cast<uint32_t>(c.shared);
        TfrmSkinEngine form(shared, GetSkinDLLHandle());
        EXPECT_EQ(form.objectName(), QStringLiteral("frmSkinEngine"));
        EXPECT_EQ(form.windowTitle(), QStringLiteral("ThemeEngine"));
        EXPECT_EQ(form.size(), QSize(189, 100));
        EXPECT_FALSE(form.isVisible());
        EXPECT_EQ(form.SkinId(), c.current);
        EXPECT_EQ(form.property("qvtSkinId").toInt(), c.current);
        EXPECT_EQ(qApp->styleSheet(), c.current == -1 ? QString() : SheetByPython(static_cast<WORD>(c.current)));
    }
    EXPECT_EQ(shared.opens, shared.closes) << "each read closes the block it opened";
}

TEST_F(SkinEngineForm, AnUnreachableBlockGivesTheFirstSkin)
{
    shared.reachable = false;
    TfrmSkinEngine form(shared, GetSkinDLLHandle());
    EXPECT_EQ(form.SkinId(), 20000);
    EXPECT_EQ(qApp->styleSheet(), SheetByPython(20000));
}

TEST_F(SkinEngineForm, AMissingOrDamagedSkinGivesTheBuiltInLook)
{
    const HMODULE library = GetSkinDLLHandle();
    const HRSRC good = FindResourceA(library, MAKEINTRESOURCEA(20000), RT_RCDATA);
    const auto* bytes = static_cast<const BYTE*>(LockResource(LoadResource(library, good)));
    const DWORD size = SizeofResource(library, good);
    std::vector<BYTE> crc(bytes, bytes + size);
    // Flipping every bit of byte 12 damages this copy while keeping its full size.
    crc[12] ^= 0xFF;
    const BYTE empty[1] = {};
    // Type 10 is the numeric value behind RT_RCDATA. Skin 20001 is cut to half its size, 20002
    // holds the altered copy, 20003 has no bytes, and 20005 has no entry at all.
    const SResourceEntry entries[] = {
        {10, 20000, bytes, size},
        {10, 20001, bytes, size / 2},
        {10, 20002, crc.data(), size},
        {10, 20003, empty, 0},
        {2, 20004, bytes, size}, // a bitmap of that number is no skin
    };
    // The module is passed to the form in place of the skin library's handle.
    const SResourceModule module{kResourceModuleMagic, entries, std::size(entries)};

    shared.block.SkinId = 20000;
    TfrmSkinEngine form(shared, ResourceModuleHandle(module));
    ASSERT_EQ(form.SkinId(), 20000);
    for (int32_t id : {20001, 20002, 20003, 20004, 20005}) {
        SCOPED_TRACE(id);
        // Applying 20000 first means each case starts from a working skin, so the -1 checked below
        // comes from the bad id.
        form.ApplySkin(20000);
        form.ApplySkin(id);
        EXPECT_EQ(form.SkinId(), -1);
        EXPECT_TRUE(qApp->styleSheet().isEmpty());
    }
    // With no library handle the form shows -1, even though the block still asks for 20000.
    TfrmSkinEngine withoutLibrary(shared, nullptr);
    EXPECT_EQ(withoutLibrary.SkinId(), -1);
}

TEST_F(SkinEngineForm, OnlyTheSkinChangeOfTheRegisteredMessageCounts)
{
    TfrmSkinEngine form(shared, GetSkinDLLHandle());
    // Registering the same name returns the id the form listens for.
    const UINT registered = RegisterWindowMessageA(kQvtRegisteredMessageName);
    ASSERT_NE(registered, 0u);
    ASSERT_NE(form.Handle(), nullptr);

    // The wParam chooses the notification, and the lParam carries the new skin id.
    SendMessageA(form.Handle(), registered, QVT_NOTIFY_SKIN_CHANGED, 20003);
    EXPECT_EQ(form.SkinId(), 20003);
    EXPECT_EQ(qApp->styleSheet(), SheetByPython(20003));
    for (WPARAM other : {WPARAM{QVT_NOTIFY_OPTIONS_CHANGED}, WPARAM{QVT_NOTIFY_IMAGE_LIST_CHANGED}}) {
        // These notifications carry 20001, yet the skin stays 20003.
        SendMessageA(form.Handle(), registered, other, 20001);
        EXPECT_EQ(form.SkinId(), 20003);
    }
    // Sending -1 as a skin change returns the form to the built-in look and an empty style sheet.
    SendMessageA(form.Handle(), registered, QVT_NOTIFY_SKIN_CHANGED, -1);
    EXPECT_EQ(form.SkinId(), -1);
    EXPECT_TRUE(qApp->styleSheet().isEmpty());
    // Other messages get the default answers.
    EXPECT_EQ(SendMessageA(form.Handle(), WM_QUERYENDSESSION, 0, 0), 1);
    // The ping is not handled as a skin message and gets 0.
    EXPECT_EQ(SendMessageA(form.Handle(), WM_QVT_PING, 0, 0), 0);
}

} // namespace
} // namespace Qvt
