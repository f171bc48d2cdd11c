// Arbitrary ASPI request blocks, registered at arbitrary lengths, through
// the ASPI layer's dispatcher over a scripted storage stack with two CD
// drives (one on adapter 0 with no alignment, one on adapter 1 with a
// 4-byte alignment whose commands end with CHECK CONDITION). The block and
// the data buffer are heap blocks of exactly their registered size, so that
// ASan sees any access past them; every request that the dispatcher takes
// must end with a final status byte.
//
// Input: the block's registered length (2 bytes, little-endian, at most
// 400), the data buffer's registered length (2 bytes), a flag byte (bit 0:
// put the data buffer's token into the block's pointer field), then the
// block's bytes (zero-padded to its length).
#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "Platform/Kernel/UserMemory.h"
#include "QvtDriver/QvtDriverNT/CommonImpFactoryNT.h"
#include "QvtDriver/QvtDriverNT/DriverParts.h"
#include "QvtDriver/QvtDriverNT/MapperFacade.h"
#include "QvtDriver/QvtDriverNT/PlatformFactoryNT.h"
#include "QvtDriver/QvtDriverNT/tests/AspiStorageFake.h"
#include "Shared/Common/LittleEndian.h"
#include "Shared/DriverAPI/AspiSrb.h"

namespace {

using namespace Qvt;

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

test::CFakeStorageLayer& Layer()
{
    static test::CFakeStorageLayer* layer = [] {
        Check(CCommonImpFactoryNT::CreateInstance().IsntError());
        SQvtDriverParts parts;
        parts.newPlatformFactory = &NewPlatformFactoryNT;
        SetDriverParts(parts);
        Check(CQvtPlatformFactory::CreateInstance().IsntError());
        Check(CQvtMapperFacade::CreateInstance().IsntError());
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
            return test::SFakeAnswer{Nt::STATUS_SUCCESS, 2, 0, std::vector<uint8_t>(18, 0x70)};
        };
        made->drives['E'] = failing;
        return made;
    }();
    return *layer;
}

} // namespace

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

    test::CFakeStorageLayer& layer = Layer();
    for (auto& [letter, drive] : layer.drives)
        drive.received.clear();
    Nt::Host::CUserBufferScope scope(&table);
    const CErrorState result = layer.ExecuteAspiRequest(blockToken);
    Check(result.IsntError() == (blockLength >= 2));
    if (result.IsntError())
        Check(block[AspiSrbHeader::kStatus] != SS_PENDING);
    return 0;
}
