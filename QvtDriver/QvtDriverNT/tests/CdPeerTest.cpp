// The CD unit through the storage stack: Linux disc tools (cdrdao, sdparm,
// sg3-utils) reach it by way of the sg shim and the peer endpoint and decode
// its inquiry, configuration profiles, mode pages, table of contents and
// removal rules.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "Platform/Kernel/Storage/PeerEndpoint.h"
#include "Platform/Kernel/Storage/StorageStack.h"
#include "QvtDriver/QvtDriverNT/tests/CdUnitFixture.h"

namespace Qvt::test {
namespace {

struct SToolResult {
    int exitCode = -1;
    std::string output;
};

// The test's state root, where the test main put it.
std::string StateRoot()
{
    const char* root = std::getenv("QVT_ROOT");
    return root != nullptr ? root : "";
}

class CdPeerTest : public TCdUnitFixture<50> {
protected:
    void SetUp() override
    {
        TCdUnitFixture::SetUp();
        Nt::Host::SetDeviceNoticeSink([](bool, Nt::ULONG, Nt::USHORT) {});
        ASSERT_EQ(Nt::Host::StartStorageStack(false), Nt::STATUS_SUCCESS);
        ASSERT_EQ(Nt::Host::StartPeerEndpoint(), Nt::STATUS_SUCCESS);
        const char letter = static_cast<char>(Nt::Host::DriveLetterOf(Port().Number(), 0, kTarget, 0));
        ASSERT_NE(letter, 0);
        mDevice = std::string("/dev/qvtsg/") + letter;
    }

    void TearDown() override
    {
        Nt::Host::StopPeerEndpoint();
        Nt::Host::StopStorageStack();
        Nt::Host::SetDeviceNoticeSink({});
        TCdUnitFixture::TearDown();
    }

    // Runs a tool with the shim preloaded; "@" in the line is the device.
    SToolResult Tool(std::string command)
    {
        for (size_t at = command.find('@'); at != std::string::npos; at = command.find('@', at + 1))
            command.replace(at, 1, mDevice);
        const std::string line = "env LD_PRELOAD=" QVT_SGSHIM_PATH " QVT_ROOT=" + StateRoot() + " " + command;
        SToolResult result;
        FILE* pipe = ::popen((line + " 2>&1").c_str(), "r");
        if (pipe == nullptr)
            return result;
        char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) != 0)
            result.output.append(buffer, got);
        const int status = ::pclose(pipe);
        result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        return result;
    }

    static bool Has(const SToolResult& result, const std::string& text)
    {
        return result.output.find(text) != std::string::npos;
    }

    std::string mDevice;
};

TEST_F(CdPeerTest, Sg3UtilsSeeACdDriveItsProfilesAndItsRemovalRules)
{
    SToolResult inquiry = Tool("sg_inq @");
    ASSERT_EQ(inquiry.exitCode, 0) << inquiry.output;
    EXPECT_TRUE(Has(inquiry, "Peripheral device type: cd/dvd")) << inquiry.output;

    SToolResult none = Tool("sg_get_config --current @");
    ASSERT_EQ(none.exitCode, 0) << none.output;
    EXPECT_TRUE(Has(none, "No current profile")) << none.output;

    ASSERT_NE(AttachTwoSessions(), nullptr);
    SToolResult cd = Tool("sg_get_config @");
    ASSERT_EQ(cd.exitCode, 0) << cd.output;
    EXPECT_TRUE(Has(cd, "Current profile: CD-ROM")) << cd.output;

    // Eject is refused while removal is prevented.
    ASSERT_EQ(Tool("sg_prevent --prevent=1 @").exitCode, 0);
    SToolResult refused = Tool("sg_start --eject @");
    EXPECT_EQ(refused.exitCode, 5) << refused.output; // illegal request: 5/53/02
    ASSERT_EQ(Tool("sg_prevent --allow @").exitCode, 0);
    SToolResult eject = Tool("sg_start --eject @");
    EXPECT_EQ(eject.exitCode, 0) << eject.output;
    SToolResult ejected = Tool("sg_get_config --current @");
    EXPECT_TRUE(Has(ejected, "No current profile")) << ejected.output;
    ASSERT_EQ(Tool("sg_start --load @").exitCode, 0);
}

TEST_F(CdPeerTest, Sg3UtilsSeeADvd)
{
    ASSERT_NE(Attach(MakeDataDiscInfo(5000, true)), nullptr);
    SToolResult dvd = Tool("sg_get_config @");
    ASSERT_EQ(dvd.exitCode, 0) << dvd.output;
    EXPECT_TRUE(Has(dvd, "Current profile: DVD-ROM")) << dvd.output;
}

TEST_F(CdPeerTest, SdparmDecodesTheCdPages)
{
    ASSERT_NE(AttachTwoSessions(), nullptr);
    // sdparm also asks for the saved values, which the unit refuses
    // (5/39/00), so its exit code is not looked at.
    SToolResult capabilities = Tool("sdparm --page=0x2a @");
    EXPECT_TRUE(Has(capabilities, "capabilities and mechanical status (MMC) mode page")) << capabilities.output;
    EXPECT_TRUE(Has(capabilities, "AUDIO_P       1")) << capabilities.output;
    EXPECT_TRUE(Has(capabilities, "LOCK          1")) << capabilities.output;
    SToolResult capabilitiesHex = Tool("sdparm --page=0x2a --hex @");
    EXPECT_TRUE(Has(capabilitiesHex, "2a 18 3f 00 75 03 29 00  00 00 02 00 04")) << capabilitiesHex.output;
    SToolResult device = Tool("sdparm --page=0x0d --hex @");
    EXPECT_TRUE(Has(device, "0d 06 00 01 00 00 00 4b")) << device.output;
    SToolResult audio = Tool("sdparm --page=0x0e --hex @");
    EXPECT_TRUE(Has(audio, "0e 0e 04 00 00 00 4b 4b  00 00 00 00 00 00 00 00")) << audio.output;
}

TEST_F(CdPeerTest, CdrdaoReadsTheDriveAndTheTableOfContents)
{
    ASSERT_NE(AttachTwoSessions(), nullptr);
    SToolResult info = Tool("cdrdao drive-info --device @");
    EXPECT_EQ(info.exitCode, 0) << info.output;
    EXPECT_TRUE(Has(info, "BRENNIXA")) << info.output;

    const std::string toc = StateRoot() + "/disc.toc";
    SToolResult read = Tool("cdrdao read-toc --device @ --session 1 " + toc);
    EXPECT_EQ(read.exitCode, 0) << read.output;
    std::ifstream in(toc);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_NE(text.str().find("TRACK AUDIO"), std::string::npos) << text.str() << read.output;
    EXPECT_NE(text.str().find("FILE \"data.wav\" 0 00:40:00"), std::string::npos) << text.str();
    EXPECT_NE(text.str().find("CATALOG \"0123456789012\""), std::string::npos) << text.str();
}

} // namespace
} // namespace Qvt::test
