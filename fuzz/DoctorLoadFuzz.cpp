// The image doctor over arbitrary control-file bytes: the load, every row's
// check, the status, popup and locate answers of each row, and the enable
// rules. A load either fails with nothing listed or lists one row per data
// file; a row shows a problem exactly when its check fails; nothing is
// written.
//
// Input: byte 0 bit 0 set reseals every header the chain reaches with its
// right CRC, so that changed fields get past the CRC to the mount info; the
// rest is the control file.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "QvtCoreDLL/Doctor/ImageDoctorModel.h"
#include "Shared/Common/QvtWin32/CommonImpFactoryWin32.h"
#include "Shared/Utility/CRCalcUtility.h"

namespace {

uint32_t Load32(const std::vector<uint8_t>& bytes, size_t at)
{
    uint32_t value;
    std::memcpy(&value, bytes.data() + at, 4);
    return value; // little-endian host
}

// Gives each header of the chain its right CRC: magic, type, total length,
// CRC over the header with the CRC field 0, next offset.
void Reseal(std::vector<uint8_t>& file)
{
    std::set<uint32_t> seen;
    for (uint32_t offset = 0; seen.insert(offset).second;) {
        if (uint64_t{offset} + 32 > file.size())
            return;
        const uint32_t length = Load32(file, offset + 8);
        if (length < 32 || length > 65536 || uint64_t{offset} + length > file.size())
            return;
        std::memset(file.data() + offset + 12, 0, 4);
        const uint32_t crc = Qvt::CalcCRC32(file.data() + offset, length);
        std::memcpy(file.data() + offset + 12, &crc, 4);
        offset = Load32(file, offset + 16);
        if (offset == 0)
            return;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool factoryMade = Qvt::CCommonImpFactoryWin32::CreateInstance().IsntError();
    static const std::string path = "/tmp/qvt-fuzz-" + std::to_string(::getpid()) + "-doctor.QVT";
    if (!factoryMade || size < 1 || size > (1u << 20))
        return 0;
    std::vector<uint8_t> file(data + 1, data + size);
    if (data[0] & 1)
        Reseal(file);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));

    Qvt::ImageDoctorModel doctor;
    const Qvt::SDoctorOutcome loaded = doctor.Load(path);
    if (loaded.error.IsError() != loaded.message.has_value())
        __builtin_trap();
    if (loaded.error.IsError() && (doctor.IsLoaded() || !doctor.Rows().empty()))
        __builtin_trap();
    const auto& rows = doctor.Rows();
    bool allInOrder = !rows.empty();
    for (size_t i = 0; i < rows.size(); ++i) {
        std::string problem;
        const bool inOrder = doctor.CheckRow(i, &problem);
        if (inOrder != problem.empty() || inOrder != rows[i].inOrder || doctor.PopupEnabled(i) == inOrder ||
            doctor.ProblemMessage(i).has_value() == inOrder || doctor.Status(i).browserEnabled == inOrder)
            __builtin_trap();
        allInOrder = allInOrder && inOrder;
        if (doctor.Locate(i).filter.empty())
            __builtin_trap();
    }
    if (doctor.SaveAsEnabled() != allInOrder || doctor.SaveEnabled() || doctor.IsModified())
        __builtin_trap();

    // The file was only read.
    std::ifstream again(path, std::ios::binary);
    const std::vector<uint8_t> after((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>());
    if (after != file)
        __builtin_trap();
    std::remove(path.c_str());
    return 0;
}
