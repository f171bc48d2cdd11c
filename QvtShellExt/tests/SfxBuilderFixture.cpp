/*
 * Stages a self-contained test root and reads back what the archive command produces. SetUp fixes
 * the time zone and display platform, points the helper's data, config and answer file into mRoot,
 * registers the helper, builds the installation (a link to the archive builder's library and a
 * copy of the scripted stub), records its stored path in the registry and only then starts the
 * driver host. Members and ExpectProgram measure mStub unless another stub is passed, so it must
 * still hold the stub the program was built from. Extract runs the program in SetUp's zone so
 * extracted times compare equal.
 */
#include "QvtShellExt/tests/SfxBuilderFixture.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "Platform/Text/Cp936.h"
#include "Platform/Text/WindowsPath.h"
#include "Platform/Ui/tests/UiTestSupport.h"
#include "Platform/Win32/RegistryApi.h"
#include "Platform/Win32/tests/RegistryText.h"
#include "QvtCoreDLL/Settings/InstallFolder.h"
#include "TestSupport/ShellCommand.h"

namespace Qvt::test {
namespace {

// Encodes each byte as two lowercase hex digits, high nibble first: a byte 0xA3 becomes "a3", so 3
// bytes give 6 characters. Members uses it to pass the passphrase's raw code page 936 bytes on a
// command line.
std::string Hex(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (const char c : bytes) {
        hex += digits[static_cast<uint8_t>(c) >> 4];
        hex += digits[static_cast<uint8_t>(c) & 15];
    }
    return hex;
}

} // namespace

std::string Quoted(const fs::path& path)
{
    return "'" + path.string() + "'";
}

std::string Stored(const fs::path& host)
{
    std::string windows;
    // A path that cannot be converted fails the test but still returns, with whatever text the
    // conversion left.
    EXPECT_FALSE(Text::WindowsPathFromHost(host.string(), windows).IsError()) << host;
    return windows;
}

std::string Cp936(const std::string& utf8)
{
    std::string cp936;
    EXPECT_FALSE(Text::Cp936FromUtf8(utf8, cp936).IsError());
    return cp936;
}

void Write(const fs::path& path, const std::string& bytes, time_t mtime)
{
    std::ofstream(path, std::ios::binary) << bytes;
    // Access and modification times are both set to `mtime` with zero nanoseconds;
    // AT_SYMLINK_NOFOLLOW changes a link's own times, not its target's.
    const timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

std::string Read(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void SfxBuilderTest::SetUp()
{
    Ui::test::TestApplication();
    ::setenv("TZ", kSfxZone, 1);
    ::tzset();
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // Registering installs the desktop's files and a place: in the test's
    // root, never the machine's folders or the user's.
    ::setenv("XDG_DATA_HOME", (mRoot / "xdg-data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (mRoot / "xdg-config").c_str(), 1);
    ::setenv("QVT_EXTHLPR_ANSWERS", (mRoot / "answers").c_str(), 1);
    const CommandResult registered = RunCommand(std::string(QVT_EXTHLPR) + " /RegServer");
    ASSERT_EQ(registered.exitCode, 0) << registered.output;
    // The installation: the archive builder's library and the scripted
    // stub as "QvtFsStub.SFX".
    fs::create_directories(mInstall);
    fs::create_symlink(fs::path(QVT_INSTALL_FOLDER) / "libQvtFs.so", mInstall / "libQvtFs.so");
    fs::copy_file(QVT_FSSTUB_SCRIPTED, mStub);
    ASSERT_TRUE(Win32::testing::SetRegistryText(Win32::HKEY_LOCAL_MACHINE, kQvtProductKey, kQvtRootValue,
                                                Stored(mInstall)));
    fs::create_directories(mWork);
    ASSERT_TRUE(mHost.Start(QVT_HOST));
}

void SfxBuilderTest::TearDown()
{
    EXPECT_EQ(mHost.Stop(), 0);
}

void SfxBuilderTest::Answers(const std::string& lines)
{
    std::ofstream(mRoot / "answers") << lines;
}

std::vector<std::string> SfxBuilderTest::Members(const fs::path& program, const std::string& passphrase,
                                                const fs::path& stub)
{
    const fs::path json = mRoot / "members.json";
    // The stub length tells the reader where the appended archive begins; it is measured now, not
    // when the program was built.
    const CommandResult read = RunCommand(std::string(QVT_PYTHON) + " " + QVT_FSARCHIVE_REF + " read " +
                                          Quoted(program) + " --passphrase " + Hex(Cp936(passphrase)) +
                                          " --layout 2 --stub-length " + std::to_string(fs::file_size(stub.empty() ? mStub : stub)) +
                                          " --json " + Quoted(json));
    EXPECT_EQ(read.exitCode, 0) << read.output;
    // Each member's name comes as hex of its stored bytes and is decoded as GBK, giving lines like
    // ".\docs\a.txt 0x20"; only the reader's exit code is checked, and an empty listing gives an
    // empty vector.
    const CommandResult listed = RunCommand(
        std::string(QVT_PYTHON) + " -c 'import json,sys\nfor m in json.load(open(sys.argv[1]))[\"members\"]: "
        "print(bytes.fromhex(m[\"name\"]).decode(\"gbk\"), hex(m[\"attributes\"]))' " + Quoted(json));
    std::vector<std::string> members;
    std::istringstream lines(listed.output);
    for (std::string line; std::getline(lines, line);)
        members.push_back(line);
    return members;
}

void SfxBuilderTest::Extract(const fs::path& program, const std::string& passphrase, const fs::path& target)
{
    fs::create_directories(target);
    fs::create_directories(mRoot / "home");
    // One script line for the stub: at the frmPassphrase form set the target folder, type the
    // passphrase, click OK; the steps are separated by tabs.
    std::ofstream(mRoot / "script") << "frmPassphrase\tset edtSelectedDir " << target.string()
                                    << "\ttype edtPassphrase " << passphrase << "\tclick btnOK\n";
    const CommandResult ran =
        RunCommand("env -u QVT_ROOT HOME=" + Quoted(mRoot / "home") + " TZ=" + kSfxZone +
                   " QT_QPA_PLATFORM=offscreen QVT_FSSTUB_SCRIPT=" + Quoted(mRoot / "script") + " " + Quoted(program));
    EXPECT_EQ(ran.exitCode, 0) << ran.output;
}

void SfxBuilderTest::ExpectProgram(const fs::path& program)
{
    // cmp -n limits the comparison to the stub's length, so only the prefix must match byte for
    // byte and the appended archive is not compared.
    EXPECT_EQ(RunCommand("cmp -n " + std::to_string(fs::file_size(mStub)) + " " + Quoted(mStub) + " " +
                         Quoted(program))
                  .exitCode,
              0);
    EXPECT_GT(fs::file_size(program), fs::file_size(mStub));
    EXPECT_NE(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::none);
}

} // namespace Qvt::test
