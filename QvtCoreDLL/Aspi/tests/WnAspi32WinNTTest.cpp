// The ASPI access of the NT family against the driver host in another
// process, whose ASPI layer is the test host's double: it finishes every
// request with SS_COMP and writes nothing else.
#include <gtest/gtest.h>

#include <vector>

#include "Platform/Win32/Handles.h"
#include "QvtCoreDLL/Aspi/AspiRequests.h"
#include "QvtCoreDLL/Aspi/WnAspi32Access.h"
#include "QvtCoreDLL/Aspi/WnAspi32WinNT.h"
#include "QvtDriver/Host/tests/HostProcess.h"

namespace Qvt {
namespace {

using namespace Aspi;

TEST(WnAspi32WinNT, RequestsReachTheDriversAspiLayer)
{
    Nt::test::CHostProcess host;
    ASSERT_TRUE(host.Start(QVT_TEST_HOST));
    const size_t handles = Win32::OpenHandleCount();

    IWnAspi32* aspi = nullptr;
    Win32::HANDLE mutex = nullptr;
    ASSERT_EQ(QvtCreateWnAspi32(&aspi, &mutex), CErrorState());
    ASSERT_NE(aspi, nullptr);

    // The double answers the adapter inquiry with a count of 0.
    EXPECT_EQ(aspi->GetASPI32SupportInfo(), uint32_t{SS_NO_ADAPTERS} << 8);
    uint8_t count = 77;
    EXPECT_EQ(QvtAspiGetAdapterCount(aspi, &count), CErrorState(eQvtError_AspiCommand));
    EXPECT_EQ(count, 77);

    EXPECT_EQ(QvtCdLoadEject(aspi, 0x00000100, 1), CErrorState());
    std::vector<uint8_t> sectors(4 * 2048, 0x5A);
    EXPECT_EQ(QvtScsiRead10(aspi, 0x00000100, 16, 4, sectors.data(), static_cast<uint32_t>(sectors.size())),
              CErrorState());
    EXPECT_EQ(sectors, std::vector<uint8_t>(4 * 2048, 0x5A)) << "bytes the driver did not write stay";

    // A request the driver cannot take ends with SS_ERR at once.
    host.Kill();
    SRB_GDEVBlock type{};
    type.SRB_Cmd = SC_GET_DEV_TYPE;
    EXPECT_EQ(aspi->SendASPI32Command(&type), SS_ERR);
    EXPECT_EQ(type.SRB_Status, SS_ERR);
    EXPECT_EQ(QvtCdLoadEject(aspi, 0x00000100, 0), CErrorState(eQvtError_AspiCommand));

    QvtDestroyWnAspi32(aspi, mutex);
    EXPECT_EQ(Win32::OpenHandleCount(), handles);
}

} // namespace
} // namespace Qvt
