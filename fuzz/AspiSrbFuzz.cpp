// Arbitrary ASPI request blocks, registered at arbitrary lengths, through
// the ASPI layer's dispatcher. By default the layer works with the system's
// own routines over two simulated CD drives of the storage stand-in, so each
// request takes the whole road (drive path opened, control request, class
// device, port, drive): one drive on adapter 0 with no alignment and an
// image, one on adapter 1 with a 4-byte alignment and no medium, whose
// commands end with CHECK CONDITION. A flag puts the same requests to a
// layer over a scripted storage stack instead, whose answers include the
// system's failures (a time-out, CHECK CONDITION with more sense than asked).
// The block and the data buffer are heap blocks of exactly their registered
// size, so that ASan sees any access past them; every request that the
// dispatcher takes must end with a final status byte.
//
// Input: the block's registered length (2 bytes, little-endian, at most
// 400), the data buffer's registered length (2 bytes), a flag byte (bit 0:
// put the data buffer's token into the block's pointer field; bit 1: the
// scripted stack), then the block's bytes (zero-padded to its length).
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "Base/LittleEndian.h"
#include "Platform/Kernel/Storage/SimulatedDrives.h"
#include "Platform/Kernel/Storage/StorageStack.h"
#include "Platform/Kernel/UserMemory.h"
#include "QvtDriver/QvtDriverNT/AspiLayerNT.h"
#include "QvtDriver/QvtDriverNT/CommonImpFactoryNT.h"
#include "QvtDriver/QvtDriverNT/DriverParts.h"
#include "QvtDriver/QvtDriverNT/MapperFacade.h"
#include "QvtDriver/QvtDriverNT/PlatformFactoryNT.h"
#include "QvtDriver/QvtDriverNT/tests/AspiStorageFake.h"
#include "Shared/DriverAPI/AspiSrb.h"

namespace {

using namespace Qvt;

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

std::string gRoot;

// Runs an adapter inquiry of adapter 0, which builds the layer's table.
void Rescan(CQvtAspiLayerNT& layer)
{
    uint8_t block[AspiHaInquiry::kSize] = {SC_HA_INQUIRY};
    Nt::Host::CUserBufferTable table;
    const uint32_t token = table.Register(block, sizeof block);
    Nt::Host::CUserBufferScope scope(&table);
    Check(layer.ExecuteAspiRequest(token).IsntError());
    Check(block[AspiSrbHeader::kStatus] == SS_COMP);
}

// The driver's factories, once, in a state root of the process's own.
void StartDriverSide()
{
    char root[] = "/tmp/qvt-fuzz-aspi-XXXXXX";
    Check(::mkdtemp(root) != nullptr);
    ::setenv("QVT_ROOT", root, 1);
    gRoot = root;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(gRoot, ignored);
    });
    Check(CCommonImpFactoryNT::CreateInstance().IsntError());
    SQvtDriverParts parts;
    parts.newPlatformFactory = &NewPlatformFactoryNT;
    SetDriverParts(parts);
    Check(CQvtPlatformFactory::CreateInstance().IsntError());
    Check(CQvtMapperFacade::CreateInstance().IsntError());
}

CQvtAspiLayerNT& SimulatedLayer()
{
    static CQvtAspiLayerNT* layer = [] {
        // A 32-sector image of a pattern for the first drive; the second
        // names an image that is not there, so it has no medium.
        const std::string simcd = gRoot + "/simcd";
        std::filesystem::create_directories(simcd);
        const std::string image = gRoot + "/disc.iso";
        std::ofstream out(image, std::ios::binary);
        for (uint32_t i = 0; i < 2048 * 32; ++i)
            out.put(static_cast<char>(i / 2048 + i));
        out.close();
        std::ofstream(simcd + "/plain") << "port 0\ntarget 0\nimage " << image << "\nalignment 0\n";
        std::ofstream(simcd + "/empty") << "port 1\ntarget 1\nimage " << gRoot << "/none.iso\nalignment 3\n";
        Nt::Host::SetDeviceNoticeSink([](bool, Nt::ULONG, Nt::USHORT) {});
        Check(Nt::Host::StartStorageStack(false) == Nt::STATUS_SUCCESS);
        Check(Nt::Host::StartSimulatedDrives() == Nt::STATUS_SUCCESS);
        auto* made = new CQvtAspiLayerNT;
        Check(made->IsntError());
        Rescan(*made);
        return made;
    }();
    return *layer;
}

test::CFakeStorageLayer& ScriptedLayer()
{
    static test::CFakeStorageLayer* layer = [] {
        auto* made = new test::CFakeStorageLayer;
        test::SFakeDrive plain;
        plain.address = {8, 0, 0, 0, 0};
        plain.capabilitiesMask = 0;
        plain.respond = [](const test::SFakeCommand& command) {
            if (command.data != nullptr && command.dataIn == Nt::SCSI_IOCTL_DATA_IN)
                std::fill_n(command.data, command.length, uint8_t{0x5A});
            return test::SFakeAnswer{Nt::STATUS_SUCCESS, 0, command.length, {}};
        };
        made->drives['D'] = plain;
        test::SFakeDrive failing;
        failing.address = {8, 1, 0, 1, 0};
        failing.capabilitiesMask = 3;
        failing.respond = [](const test::SFakeCommand& command) {
            if (command.cdb[0] == 0x00)
                return test::SFakeAnswer{Nt::STATUS_IO_TIMEOUT, 0, 0, {}};
            return test::SFakeAnswer{Nt::STATUS_SUCCESS, 2, 0, std::vector<uint8_t>(40, 0x70)};
        };
        made->drives['E'] = failing;
        Rescan(*made);
        return made;
    }();
    return *layer;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    StartDriverSide();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    const uint32_t blockLength = std::min<uint32_t>(LoadLE16(data), 400);
    const uint32_t dataLength = LoadLE16(data + 2);
    const uint8_t flags = data[4];
    data += 5;
    size -= 5;

    Nt::Host::CUserBufferTable table;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[dataLength == 0 ? 1 : dataLength]());
    const uint32_t dataToken = table.Register(buffer.get(), dataLength);
    std::unique_ptr<uint8_t[]> block(new uint8_t[blockLength == 0 ? 1 : blockLength]());
    std::copy_n(data, std::min<size_t>(size, blockLength), block.get());
    if ((flags & 1) && blockLength >= AspiExecScsi::kBufferPointer + 4)
        StoreLE32(block.get() + AspiExecScsi::kBufferPointer, dataToken);
    const uint32_t blockToken = table.Register(block.get(), blockLength);

    CQvtAspiLayerNT& layer = (flags & 2) ? static_cast<CQvtAspiLayerNT&>(ScriptedLayer()) : SimulatedLayer();
    Nt::Host::CUserBufferScope scope(&table);
    const CErrorState result = layer.ExecuteAspiRequest(blockToken);
    Check(result.IsntError() == (blockLength >= 2));
    if (result.IsntError())
        Check(block[AspiSrbHeader::kStatus] != SS_PENDING);
    if (flags & 2) {
        for (auto& [letter, drive] : ScriptedLayer().drives)
            drive.received.clear();
    }
    return 0;
}
