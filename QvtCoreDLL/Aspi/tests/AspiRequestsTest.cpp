// The request functions against a recording manager: the request block each
// one sends (golden CDBs typed from the SCSI and MMC layouts) and how each
// reads its answer.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "QvtCoreDLL/Aspi/AspiRequests.h"
#include "QvtCoreDLL/Aspi/DriveEject.h"
#include "QvtCoreDLL/Aspi/tests/RecordingWnAspi32.h"
#include "TestSupport/TestSupport.h"

namespace Qvt {
namespace {

using namespace Aspi;
using Bytes = std::vector<uint8_t>;
using test::CRecordingWnAspi32;

// Letter 'E', adapter 2, target 5, LUN 1.
constexpr QvtAspiAddress kDevice = 0x01050245;

// One request function's call and the execute block it must produce: its CDB bytes, its direction
// flags and its data length.
struct GoldenRequest {
    const char* name;
    std::function<CErrorState(IWnAspi32*)> call;
    Bytes cdb;
    uint8_t flags;        // without SRB_EVENT_NOTIFY
    uint32_t dataLength;  // SRB_BufLen
    Bytes dataOut;        // what an outgoing buffer holds; empty: not checked
};

// The buffers are static so the capture-less lambdas can reach them, and their sizes set the
// expected lengths, e.g. toc's 0x324 bytes become SRB_BufLen and CDB bytes 7 and 8.
std::vector<GoldenRequest> GoldenRequests()
{
    static uint8_t toc[0x324];
    static uint8_t sectors[4096];
    static uint8_t raw[3 * 2448];
    // READ(10) puts LBA 0x01020304 in CDB bytes 2 to 5 and count 0x0506 in bytes 7 and 8. PREVENT
    // with 7 sends just 1. START STOP sets byte 4 to 0x02 to eject and 0x03 to load. MODE SELECT
    // with 2352 sends a 16-byte list ending in 0x09 0x30. READ CD with sub-channel keeps only the
    // low three bytes of count 0x7F123456, sets byte 10 to 1 and reads 3 sectors of 2448 bytes.
    return {
        {"INQUIRY", [](IWnAspi32* a) { char name[25]; return QvtScsiInquiryName(a, kDevice, name); },
         {0x12, 0, 0, 0, 100, 0}, SRB_DIR_IN, 100, {}},
        {"READ TOC msf", [](IWnAspi32* a) { return QvtCdReadToc(a, kDevice, 2, 1, 3, toc, sizeof toc); },
         {0x43, 0x02, 0x02, 0, 0, 0, 3, 0x03, 0x24, 0}, SRB_DIR_IN, 0x324, {}},
        {"READ TOC lba", [](IWnAspi32* a) { return QvtCdReadToc(a, kDevice, 0, 0, 1, toc, 12); },
         {0x43, 0, 0, 0, 0, 0, 1, 0, 12, 0}, SRB_DIR_IN, 12, {}},
        {"PREVENT", [](IWnAspi32* a) { return QvtCdPreventRemoval(a, kDevice, 7); },
         {0x1E, 0, 0, 0, 1, 0}, 0, 0, {}},
        {"ALLOW", [](IWnAspi32* a) { return QvtCdPreventRemoval(a, kDevice, 0); },
         {0x1E, 0, 0, 0, 0, 0}, 0, 0, {}},
        {"MODE SELECT(10)", [](IWnAspi32* a) { return QvtScsiModeSelect(a, kDevice, 2352); },
         {0x55, 0x10, 0, 0, 0, 0, 0, 0, 16, 0}, SRB_DIR_OUT, 16,
         {0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0x09, 0x30}},
        {"SET CD SPEED", [](IWnAspi32* a) { return QvtCdSetSpeed(a, kDevice, 0x1234); },
         {0xBB, 0, 0x12, 0x34, 0, 0, 0, 0, 0, 0, 0, 0}, SRB_DIR_OUT, 0, {}},
        {"READ(10)",
         [](IWnAspi32* a) { return QvtScsiRead10(a, kDevice, 0x01020304, 0x0506, sectors, sizeof sectors); },
         {0x28, 0, 0x01, 0x02, 0x03, 0x04, 0, 0x05, 0x06, 0}, SRB_DIR_IN, 4096, {}},
        {"READ CD with sub-channel",
         [](IWnAspi32* a) { return QvtCdReadRaw(a, kDevice, 0x0A0B0C0D, 0x7F123456, 1, raw, sizeof raw); },
         {0xBE, 0, 0x0A, 0x0B, 0x0C, 0x0D, 0x12, 0x34, 0x56, 0xF8, 0x01, 0}, SRB_DIR_IN, sizeof raw, {}},
        {"READ CD", [](IWnAspi32* a) { return QvtCdReadRaw(a, kDevice, 16, 3, 0, raw, 3 * 2352); },
         {0xBE, 0, 0, 0, 0, 16, 0, 0, 3, 0xF8, 0, 0}, SRB_DIR_IN, 3 * 2352, {}},
        {"sector mode", [](IWnAspi32* a) { uint32_t mode; return QvtCdGetSectorMode(a, kDevice, 0x11223344, &mode); },
         {0xBE, 0, 0x11, 0x22, 0x33, 0x44, 0, 0, 1, 0xF8, 0, 0}, SRB_DIR_IN, 2352, {}},
        {"START STOP eject", [](IWnAspi32* a) { return QvtCdLoadEject(a, kDevice, 1); },
         {0x1B, 0x01, 0, 0, 0x02, 0}, SRB_DIR_IN, 0, {}},
        {"START STOP load", [](IWnAspi32* a) { return QvtCdLoadEject(a, kDevice, 0); },
         {0x1B, 0x01, 0, 0, 0x03, 0}, SRB_DIR_IN, 0, {}},
        {"load drive", [](IWnAspi32* a) { QvtAspiAddress d = kDevice; return QvtLoadDrive(a, &d); },
         {0x1B, 0x01, 0, 0, 0x03, 0}, SRB_DIR_IN, 0, {}},
    };
}

// Checks the fields every execute request shares, and that no other
// byte of the block is set.
void ExpectExecuteBlock(const CRecordingWnAspi32::Sent& sent, const Bytes& cdb, uint8_t flags, uint32_t dataLength)
{
    // The block must be the 80 bytes the checks below lay out: CDB from offset 48, length and
    // buffer token at 12 to 19, post-processing at 24 to 27.
    ASSERT_EQ(sent.block.size(), 80u);
    SRB_ExecSCSICmd request;
    std::memcpy(&request, sent.block.data(), sizeof request);
    EXPECT_EQ(request.SRB_Cmd, SC_EXEC_SCSI_CMD);
    EXPECT_EQ(request.SRB_Status, 0);
    EXPECT_EQ(request.SRB_HaId, 2);
    // SRB_EVENT_NOTIFY is added to every execute request's flags, so a nonzero SRB_PostProc is
    // expected as well.
    EXPECT_EQ(request.SRB_Flags, flags | SRB_EVENT_NOTIFY);
    EXPECT_EQ(request.SRB_Target, 5);
    EXPECT_EQ(request.SRB_Lun, 1);
    EXPECT_EQ(request.SRB_BufLen, dataLength);
    // A buffer token is set, and resolved by the recording manager, exactly when the request
    // carries data; zero-length requests send token 0.
    EXPECT_EQ(request.SRB_BufPointer != 0, dataLength != 0);
    EXPECT_EQ(sent.bufferResolved, dataLength != 0);
    EXPECT_EQ(request.SRB_SenseLen, 14);
    EXPECT_EQ(request.SRB_CDBLen, cdb.size());
    EXPECT_NE(request.SRB_PostProc, 0u);
    EXPECT_EQ(Bytes(request.CDBByte, request.CDBByte + cdb.size()), cdb);

    // Everything else is zero.
    Bytes rest = sent.block;
    // Clears each byte checked above (command, adapter, flags, target, LUN, sense and CDB
    // lengths); status at byte 1 is not cleared, since it must already be 0.
    for (size_t at : {0, 2, 3, 8, 9, 20, 21})
        rest[at] = 0;
    std::fill_n(rest.begin() + 12, 8, 0);  // length and buffer
    std::fill_n(rest.begin() + 24, 4, 0);  // event
    std::fill_n(rest.begin() + 48, cdb.size(), 0);
    EXPECT_EQ(rest, Bytes(80, 0));
}

// Each golden call must succeed against the default recorder and send exactly one block; outgoing
// data is compared only where a case lists it.
TEST(AspiRequests, EveryExecuteRequestMatchesItsGoldenBlock)
{
    for (const GoldenRequest& golden : GoldenRequests()) {
        SCOPED_TRACE(golden.name);
        CRecordingWnAspi32 aspi;
        EXPECT_EQ(golden.call(&aspi), CErrorState());
        ASSERT_EQ(aspi.sent.size(), 1u);
        ExpectExecuteBlock(aspi.sent[0], golden.cdb, golden.flags, golden.dataLength);
        if (!golden.dataOut.empty()) {
            EXPECT_EQ(aspi.sent[0].dataOut, golden.dataOut);
        }
    }
}

// The first request reads format 0 with allocation length 0x0804 (2052 bytes), the second reads
// format 1 with length 8; the format sits in CDB byte 7.
TEST(AspiRequests, DiscInfoReadsPhysicalFormatThenCopyright)
{
    CRecordingWnAspi32 aspi;
    uint8_t isDvd, isProtected, reserved;
    uint32_t count;
    EXPECT_EQ(QvtCdGetDiscInfo(&aspi, kDevice, &isDvd, &isProtected, &reserved, &count), CErrorState());
    ASSERT_EQ(aspi.sent.size(), 2u);
    ExpectExecuteBlock(aspi.sent[0], {0xAD, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x04, 0, 0}, SRB_DIR_IN, 2052);
    ExpectExecuteBlock(aspi.sent[1], {0xAD, 0, 0, 0, 0, 0, 0, 1, 0, 8, 0, 0}, SRB_DIR_IN, 8);
}

// kDevice packs, from the top byte down, LUN 1, target 5, adapter 2 and letter 'E' (0x45). The
// adapter goes to byte 2 of each manager block, and target and LUN go to bytes 8 and 9. A drive
// byte of 4 comes back as 'E' in the address's low byte.
TEST(AspiRequests, ManagerRequestsCarryTheAddress)
{
    CRecordingWnAspi32 aspi;
    aspi.direct = [](uint8_t* block) {
        switch (block[0]) {
        case SC_HA_INQUIRY: block[45] = 15; break;        // adapter-unique byte 3
        case SC_GET_DEV_TYPE: block[10] = 5; break;       // CD/DVD
        case SC_GET_DISK_INFO: block[11] = 4; break;      // drive byte 4
        }
        return SS_COMP;
    };
    uint8_t maxTargets = 0;
    EXPECT_EQ(QvtAspiAdapterInquiry(&aspi, 3, &maxTargets), CErrorState());
    EXPECT_EQ(maxTargets, 15);
    uint8_t type = 0;
    EXPECT_EQ(QvtAspiGetDeviceType(&aspi, kDevice, &type), CErrorState());
    EXPECT_EQ(type, 5);
    QvtAspiAddress device = 0x01050200;
    EXPECT_EQ(QvtAspiGetDriveLetter(&aspi, &device), CErrorState());
    EXPECT_EQ(device, 0x01050200u | 'E');

    ASSERT_EQ(aspi.sent.size(), 3u);
    Bytes inquiry(60, 0);
    inquiry[0] = SC_HA_INQUIRY;
    inquiry[2] = 3;
    EXPECT_EQ(aspi.sent[0].block, inquiry);
    EXPECT_EQ(aspi.sent[1].block, (Bytes{SC_GET_DEV_TYPE, 0, 2, 0, 0, 0, 0, 0, 5, 1, 0, 0}));
    Bytes diskInfo(24, 0);
    diskInfo[0] = SC_GET_DISK_INFO;
    diskInfo[2] = 2;
    diskInfo[8] = 5;
    diskInfo[9] = 1;
    EXPECT_EQ(aspi.sent[2].block, diskInfo);
}

// Status 0x82 is not completion, so each call returns the command error and keeps its outputs,
// even though the fake wrote answer bytes.
TEST(AspiRequests, ManagerRequestsThatFailLeaveTheirOutputs)
{
    CRecordingWnAspi32 aspi;
    aspi.direct = [](uint8_t* block) {
        block[10] = 5;
        block[11] = 4;
        if (block[0] == SC_HA_INQUIRY)
            block[45] = 9;
        return uint8_t{0x82}; // no such device
    };
    uint8_t maxTargets = 77, type = 77;
    QvtAspiAddress device = 0x01050200;
    EXPECT_EQ(QvtAspiAdapterInquiry(&aspi, 0, &maxTargets).ErrorCode(), eQvtError_AspiCommand);
    EXPECT_EQ(QvtAspiGetDeviceType(&aspi, kDevice, &type).ErrorCode(), eQvtError_AspiCommand);
    EXPECT_EQ(QvtAspiGetDriveLetter(&aspi, &device).ErrorCode(), eQvtError_AspiCommand);
    EXPECT_EQ(maxTargets, 77);
    EXPECT_EQ(type, 77);
    EXPECT_EQ(device, 0x01050200u);
}

// Only status byte 0x01 succeeds: 0x0103 gives 3 adapters and 0x0100 gives 0 without error. Any
// other status fails and leaves the count at 99.
TEST(AspiRequests, AdapterCountNeedsCompletedStatus)
{
    struct Case {
        uint32_t support;
        int32_t code;
        uint8_t count;
    };
    for (const Case& c : {Case{0x0103, 0, 3}, Case{0x0100, 0, 0}, Case{0xE800, eQvtError_AspiCommand, 99},
                          Case{0x0402, eQvtError_AspiCommand, 99}}) {
        CRecordingWnAspi32 aspi;
        aspi.supportInfo = c.support;
        uint8_t count = 99;
        EXPECT_EQ(QvtAspiGetAdapterCount(&aspi, &count), CErrorState(c.code)) << std::hex << c.support;
        EXPECT_EQ(count, c.count);
    }
}

TEST(AspiRequests, AnyFinalStatusButCompletedFails)
{
    // Each non-completed status fails read, eject and inquiry alike, and the inquiry leaves the
    // caller's name untouched although the fake filled the buffer.
    for (uint8_t status : {SS_ERR, SS_ASPI_IS_BUSY, SS_NO_ADAPTERS, uint8_t{0x82}}) {
        CRecordingWnAspi32 aspi;
        aspi.exec = [&](SRB_ExecSCSICmd&, uint8_t* data, uint32_t length) {
            if (data != nullptr)
                std::memset(data, 0xAB, length);
            return status;
        };
        uint8_t sectors[2048];
        EXPECT_EQ(QvtScsiRead10(&aspi, kDevice, 0, 1, sectors, sizeof sectors), CErrorState(eQvtError_AspiCommand));
        EXPECT_EQ(QvtCdLoadEject(&aspi, kDevice, 1), CErrorState(eQvtError_AspiCommand));
        char name[25] = "unchanged";
        EXPECT_EQ(QvtScsiInquiryName(&aspi, kDevice, name), CErrorState(eQvtError_AspiCommand));
        EXPECT_STREQ(name, "unchanged");
    }
}

TEST(AspiRequests, InquiryNameIsVendorAndProductCutAtTheirFirstZero)
{
    struct Case {
        std::string answer; // bytes from offset 8
        std::string name;
    };
    // The name is the 8 vendor bytes and 16 product bytes from answer offset 8, 24 characters plus
    // a zero in name[25]. The revision that follows is dropped, an embedded zero ends the name
    // early, and with nothing copied the name is empty.
    const Case cases[] = {
        {"QVTARKEN" "VIRTUAL CD-ROM  " "1.00", "QVTARKENVIRTUAL CD-ROM  "},
        {std::string("SHORT\0\0\0" "DRIVE", 13), "SHORT"},
        {"", ""},
    };
    for (const Case& c : cases) {
        CRecordingWnAspi32 aspi;
        aspi.exec = [&](SRB_ExecSCSICmd&, uint8_t* data, uint32_t length) {
            EXPECT_EQ(length, 100u);
            std::memcpy(data + 8, c.answer.data(), c.answer.size());
            return SS_COMP;
        };
        char name[25];
        std::memset(name, 'x', sizeof name);
        EXPECT_EQ(QvtScsiInquiryName(&aspi, kDevice, name), CErrorState());
        EXPECT_EQ(std::string(name), c.name);
    }
}

// A raw sector with the sync pattern, the mode byte and the two sub-header
// copies.
std::array<uint8_t, kQvtRawSectorSize> RawSector(uint8_t mode, std::array<uint8_t, 4> first,
                                                 std::array<uint8_t, 4> second, bool sync = true)
{
    std::array<uint8_t, kQvtRawSectorSize> sector{};
    // Bytes 1 to 10 are the 0xFF sync run between zero bytes 0 and 11. Bytes 12 to 14 are a fixed
    // address, byte 15 is the mode, and bytes 16 to 19 and 20 to 23 are the two sub-header copies.
    if (sync)
        std::fill_n(sector.begin() + 1, 10, 0xFF);
    sector[12] = 0x00;
    sector[13] = 0x02;
    sector[14] = 0x16;
    sector[15] = mode;
    std::copy(first.begin(), first.end(), sector.begin() + 16);
    std::copy(second.begin(), second.end(), sector.begin() + 20);
    return sector;
}

TEST(AspiRequests, SectorModeFromTheRawSector)
{
    struct Case {
        const char* name;
        std::array<uint8_t, kQvtRawSectorSize> sector;
        CErrorState result;
        uint32_t mode;
    };
    // Each layout maps to its own mode code. Mode 2 sectors are told apart by sub-header byte 2
    // (0x08 or 0x20), and differing copies give a code of their own. Only mode byte 3 fails, and
    // it leaves the output untouched.
    const Case cases[] = {
        {"no sync", RawSector(1, {}, {}, false), {}, 89},
        {"mode 0", RawSector(0, {}, {}), {}, 88},
        {"mode 1", RawSector(1, {}, {}), {}, 986},
        {"mode 2 form 1", RawSector(2, {0, 0, 0x08, 0}, {0, 0, 0x08, 0}), {}, 764},
        {"mode 2 form 2", RawSector(2, {0, 0, 0x20, 0}, {0, 0, 0x20, 0}), {}, 253},
        {"mode 2 differing copies", RawSector(2, {0, 0, 0x20, 0}, {0, 0, 0x20, 1}), {}, 123},
        {"mode 3", RawSector(3, {}, {}), CErrorState(eQvtError_InvalidArgument), 0xDEAD},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRecordingWnAspi32 aspi;
        aspi.exec = [&](SRB_ExecSCSICmd&, uint8_t* data, uint32_t length) {
            EXPECT_EQ(length, kQvtRawSectorSize);
            std::memcpy(data, c.sector.data(), c.sector.size());
            return SS_COMP;
        };
        uint32_t mode = 0xDEAD;
        EXPECT_EQ(QvtCdGetSectorMode(&aspi, kDevice, 16, &mode), c.result);
        EXPECT_EQ(mode, c.mode);
    }
    // A failed read is the result.
    CRecordingWnAspi32 aspi;
    aspi.exec = [](SRB_ExecSCSICmd&, uint8_t*, uint32_t) { return SS_ERR; };
    uint32_t mode = 0xDEAD;
    EXPECT_EQ(QvtCdGetSectorMode(&aspi, kDevice, 16, &mode), CErrorState(eQvtError_AspiCommand));
    EXPECT_EQ(mode, 0xDEADu);
}

TEST(AspiRequests, DiscInfoCountsTheDataAreaAndReadsTheProtection)
{
    struct Case {
        const char* name;
        Bytes start, end;     // answer bytes 9 to 11 and 13 to 15
        uint8_t protection;   // copyright answer byte 4
        bool dvd;             // whether the first request succeeds
        CErrorState result;
        uint8_t isDvd, isProtected;
        uint32_t count;
        size_t requests;
    };
    // The count is end minus start plus one, e.g. 0x23FF9F - 0x030000 + 1 = 0x20FFA0 (2162592)
    // sectors. An end below the start fails after the first request with isDvd still 0. A failed
    // first request marks the disc as not a DVD.
    const Case cases[] = {
        {"DVD", {0x03, 0x00, 0x00}, {0x23, 0xFF, 0x9F}, 0, true, {}, 1, 0, 0x23FF9F - 0x030000 + 1, 2},
        {"protected DVD", {0x03, 0x00, 0x00}, {0x9F, 0xFF, 0xFF}, 1, true, {}, 1, 1, 0x9FFFFF - 0x030000 + 1, 2},
        {"one sector", {0x03, 0x00, 0x00}, {0x03, 0x00, 0x00}, 0, true, {}, 1, 0, 1, 2},
        {"end below start", {0x03, 0x00, 0x00}, {0x02, 0xFF, 0xFF}, 0, true, CErrorState(eQvtError_TocCorrupt), 0,
         0, 0, 1},
        {"CD", {}, {}, 0, false, CErrorState(eQvtError_AspiCommand), 0, 0, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CRecordingWnAspi32 aspi;
        aspi.exec = [&](SRB_ExecSCSICmd& request, uint8_t* data, uint32_t) {
            if (!c.dvd)
                return SS_ERR;
            if (request.CDBByte[7] == 0) {
                std::copy(c.start.begin(), c.start.end(), data + 9);
                std::copy(c.end.begin(), c.end.end(), data + 13);
            } else {
                data[4] = c.protection;
            }
            return SS_COMP;
        };
        uint8_t isDvd = 9, isProtected = 9, reserved = 9;
        uint32_t count = 9;
        EXPECT_EQ(QvtCdGetDiscInfo(&aspi, kDevice, &isDvd, &isProtected, &reserved, &count), c.result);
        EXPECT_EQ(isDvd, c.isDvd);
        EXPECT_EQ(isProtected, c.isProtected);
        EXPECT_EQ(reserved, 0);
        EXPECT_EQ(count, c.count);
        EXPECT_EQ(aspi.sent.size(), c.requests);
    }
}

TEST(AspiRequests, ProtectionQueryFailureIsTheResult)
{
    CRecordingWnAspi32 aspi;
    aspi.exec = [](SRB_ExecSCSICmd& request, uint8_t* data, uint32_t) {
        if (request.CDBByte[7] != 0)
            return SS_ERR;
        data[15] = 9; // sectors 0 to 9
        return SS_COMP;
    };
    uint8_t isDvd, isProtected, reserved;
    uint32_t count;
    EXPECT_EQ(QvtCdGetDiscInfo(&aspi, kDevice, &isDvd, &isProtected, &reserved, &count),
              CErrorState(eQvtError_AspiCommand));
    EXPECT_EQ(isDvd, 1);
    EXPECT_EQ(count, 10u);
    EXPECT_EQ(isProtected, 0);
}

// A pattern over all 6144 bytes shows the data reaches the caller's buffer in full and in order.
TEST(AspiRequests, ReadsFillTheCallersBuffer)
{
    CRecordingWnAspi32 aspi;
    aspi.exec = [](SRB_ExecSCSICmd&, uint8_t* data, uint32_t length) {
        for (uint32_t i = 0; i < length; ++i)
            data[i] = static_cast<uint8_t>(i * 7);
        return SS_COMP;
    };
    std::vector<uint8_t> buffer(3 * 2048);
    EXPECT_EQ(QvtScsiRead10(&aspi, kDevice, 100, 3, buffer.data(), static_cast<uint32_t>(buffer.size())),
              CErrorState());
    for (size_t i = 0; i < buffer.size(); ++i)
        ASSERT_EQ(buffer[i], static_cast<uint8_t>(i * 7)) << i;
}

// Presence is reported as 1 without sending any request.
TEST(AspiRequests, MediaIsAlwaysPresent)
{
    CRecordingWnAspi32 aspi;
    uint8_t present = 0;
    EXPECT_EQ(QvtAspiIsMediaPresent(&aspi, kDevice, &present), CErrorState());
    EXPECT_EQ(present, 1);
    EXPECT_TRUE(aspi.sent.empty());
}

TEST(AspiRequests, ExecuteRefusesMissingArguments)
{
    // Asserts throw within this scope, so a null manager or request shows up as AssertionFailure.
    test::ScopedThrowingAsserts asserts;
    CRecordingWnAspi32 aspi;
    SRB_ExecSCSICmd request{};
    EXPECT_THROW((void)QvtAspiExecute(nullptr, &request), test::AssertionFailure);
    EXPECT_THROW((void)QvtAspiExecute(&aspi, nullptr), test::AssertionFailure);
    uint8_t count;
    EXPECT_THROW((void)QvtAspiGetAdapterCount(nullptr, &count), test::AssertionFailure);
}

} // namespace
} // namespace Qvt
