// Arbitrary control requests through the driver's hook, with arbitrary
// tables of the sender's buffers, against a loaded driver whose mount
// service and ASPI layer are doubles with three units. Every buffer is a
// heap block of its exact size, so that ASan sees any access the driver
// makes outside what the sender registered; every request must end, and the
// busy counter must be back at 0 after it.
//
// Input: a flag byte; a buffer count (0 to 4) and for each a length byte
// (times 4) and a fill byte; a count of token patches and for each an
// offset byte and a buffer index; the output length's shortfall byte; then
// the request bytes. Flag bit 0 writes a valid SRB_IO_CONTROL header over
// the first 28 bytes, bit 1 a valid command magic after it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "Platform/Kernel/IoManager.h"
#include "Platform/Kernel/Process.h"
#include "Platform/Kernel/ScsiPortHost.h"
#include "Platform/Kernel/UserMemory.h"
#include "Platform/Kernel/ZwRegistry.h"
#include "QvtDriver/QvtDriverNT/ControlFacade.h"
#include "QvtDriver/QvtDriverNT/DriverEntry.h"
#include "QvtDriver/QvtDriverNT/RegKey.h"
#include "QvtDriver/QvtDriverNT/tests/ControlFakes.h"
#include "Shared/DriverAPI/SrbIoControl.h"

namespace {

using namespace Qvt;
using Qvt::test::ControlWorld;

void Check(bool condition)
{
    if (!condition)
        __builtin_trap();
}

Nt::UNICODE_STRING Counted(std::u16string& text)
{
    return {static_cast<Nt::USHORT>(text.size() * 2), static_cast<Nt::USHORT>(text.size() * 2), text.data()};
}

struct SMachine {
    Nt::PDRIVER_OBJECT driver = nullptr;
    std::u16string port;
    Nt::ULONG process = 0;
};

SMachine& Machine()
{
    static SMachine machine;
    return machine;
}

class CReader {
public:
    CReader(const uint8_t* data, size_t size) : mData(data), mSize(size) {}
    uint8_t Byte() { return mAt < mSize ? mData[mAt++] : 0; }
    std::vector<uint8_t> Rest() { return std::vector<uint8_t>(mData + std::min(mAt, mSize), mData + mSize); }

private:
    const uint8_t* mData;
    size_t mSize;
    size_t mAt = 0;
};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    std::string root = "/tmp/qvt-fuzz-control-XXXXXX";
    if (::mkdtemp(root.data()) == nullptr)
        std::abort();
    ::setenv("QVT_ROOT", root.c_str(), 1);

    ControlWorld& world = ControlWorld::Install();
    world.units = {{MakeUnitAddress(0, 0, 0), kQvtUnitKindDisk, true, true, "Z:\\a.qvt"},
                   {MakeUnitAddress(0, 1, 0), kQvtUnitKindCd, false, false, ""},
                   {MakeUnitAddress(0, 2, 0), kQvtUnitKindCd, true, false, "Z:\\b.iso"}};

    // The service key exists before the system loads a driver.
    std::u16string path = u"\\Registry\\Machine";
    for (const char16_t* name : {u"System", u"CurrentControlSet", u"Services", u"qvtarken"}) {
        CQvtRegKey key;
        const Nt::UNICODE_STRING base = Counted(path);
        Check(Nt::NT_SUCCESS(key.Open(base, name, true, 0, Nt::KEY_READ, Nt::OBJ_CASE_INSENSITIVE)));
        path += u"\\";
        path += name;
    }
    SMachine& machine = Machine();
    machine.driver = Nt::Host::CreateDriverObject(u"qvtarken");
    Nt::UNICODE_STRING registryPath = Counted(path);
    {
        Nt::Host::CProcessScope system(Nt::kSystemProcessId);
        Check(DriverEntry(machine.driver, &registryPath) == Nt::STATUS_SUCCESS);
    }
    const std::string number = std::to_string(Nt::Host::FirstScsiPortOf(machine.driver));
    machine.port = u"\\Device\\ScsiPort" + std::u16string(number.begin(), number.end());
    machine.process = Nt::Host::CreateProcess({0, 0, {}});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    CReader input(data, size);
    const uint8_t flags = input.Byte();

    std::vector<std::vector<uint8_t>*> buffers;
    Nt::Host::CUserBufferTable table;
    std::vector<uint32_t> tokens;
    const uint8_t count = input.Byte() % 5;
    for (uint8_t i = 0; i < count; ++i) {
        const size_t length = size_t{input.Byte()} * 4;
        buffers.push_back(new std::vector<uint8_t>(length, input.Byte()));
        tokens.push_back(table.Register(buffers.back()->empty() ? nullptr : buffers.back()->data(),
                                        static_cast<Nt::ULONG>(length)));
    }
    struct SPatch {
        uint8_t offset;
        uint8_t buffer;
    };
    std::vector<SPatch> patches(input.Byte() % 8);
    for (SPatch& patch : patches)
        patch = {input.Byte(), input.Byte()};
    const uint8_t shortfall = input.Byte();

    std::vector<uint8_t> request = input.Rest();
    if ((flags & 1) && request.size() >= SrbIoControl::kSize)
        SrbIoControl::Fill(request.data(), static_cast<uint32_t>(request.size() - SrbIoControl::kSize));
    if ((flags & 2) && request.size() >= SrbIoControl::kSize + 4)
        StoreLE32(request.data() + SrbIoControl::kSize, DriverCommandHeader::kMagic);
    for (const SPatch& patch : patches) {
        if (!tokens.empty() && size_t{patch.offset} + 4 <= request.size())
            StoreLE32(request.data() + patch.offset, tokens[patch.buffer % tokens.size()]);
    }
    // Mostly an output as long as the input, sometimes a shorter one.
    std::vector<uint8_t> output(request.size() - (shortfall < 0xF0 ? 0 : std::min<size_t>(request.size(), shortfall & 0xF)));

    SMachine& machine = Machine();
    Nt::PFILE_OBJECT file = nullptr;
    Check(Nt::NT_SUCCESS(Nt::Host::OpenDevice(machine.port.c_str(), Nt::GENERIC_READ | Nt::GENERIC_WRITE,
                                              machine.process, &file)));
    Nt::ULONG returned = 0;
    Nt::Host::DeviceIoControl(file, kIoctlScsiMiniport, request.empty() ? nullptr : request.data(),
                              static_cast<Nt::ULONG>(request.size()), output.empty() ? nullptr : output.data(),
                              static_cast<Nt::ULONG>(output.size()), &returned, &table);
    Nt::Host::CloseDevice(file);
    Check(returned <= output.size());

    ControlWorld::Current().Forget();
    Check(CQvtControlFacade::Instance()->InnerObject()->BusyCount() == 0);
    for (std::vector<uint8_t>* buffer : buffers)
        delete buffer;
    return 0;
}
