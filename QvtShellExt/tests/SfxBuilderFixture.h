// What the archive menu's command is tested against: a test root with the
// real helper server registered and answering its passphrase prompts from a
// script, a driver host, and an installation holding the archive builder's
// library and the scripted stub as "QvtFsStub.SFX"; with the readers of what
// the command produces: the Python reference for the members, and the
// produced program itself, run into a new folder.
#pragma once

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "QvtDriver/Host/tests/HostProcess.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::test {

namespace fs = std::filesystem;

// The zone the tests' local times are in.
inline constexpr char kSfxZone[] = "Asia/Shanghai";

// `path` in single quotes, for a shell command.
std::string Quoted(const fs::path& path);
// A host path as a stored path (Windows form, code page 936).
std::string Stored(const fs::path& host);
std::string Cp936(const std::string& utf8);
// A file of `bytes`, last written at `mtime`.
void Write(const fs::path& path, const std::string& bytes, time_t mtime = 1700000000);
std::string Read(const fs::path& path);

class SfxBuilderTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The helper's passphrase answers, one a line; before the first flow,
    // since the helper reads them as it starts.
    void Answers(const std::string& lines);

    // The members of the archive appended to `program` (made with `stub`,
    // the installed stub unless told): stored name and attributes, as the
    // Python reader finds them.
    std::vector<std::string> Members(const fs::path& program, const std::string& passphrase,
                                     const fs::path& stub = {});

    // Runs the produced program into the new folder `target`, answering its
    // prompt with `passphrase`.
    void Extract(const fs::path& program, const std::string& passphrase, const fs::path& target);

    // Whether `program` starts with the installed stub's bytes, holds more
    // and may be run.
    void ExpectProgram(const fs::path& program);

    const fs::path mRoot = StateRootPath();
    const fs::path mInstall = mRoot / "install";
    const fs::path mStub = mInstall / "QvtFsStub.SFX";
    const fs::path mWork = mRoot / "work";
    Nt::test::CHostProcess mHost;
};

} // namespace Qvt::test
