// The I/O supervisor's device control blocks, made from the storage
// stand-in's lettered units and the drive map, and its two DCB requests.
// Blocks stay in memory until Reset: a driver may hold one across a
// rebuild.
#include <algorithm>
#include <deque>
#include <mutex>
#include <vector>

#include "Platform/Kernel/ScsiPortHost.h"
#include "Platform/Kernel/Storage/StorageStack.h"
#include "Platform/Text/DriveMap.h"
#include "Platform/Win9x/Ring0Lock.h"
#include "Platform/Win9x/VxdHost.h"
#include "Platform/Win9x/Win9xInternal.h"

namespace W9x {
namespace {

constexpr uint8_t kNoLetter = 0xFF;
constexpr uint8_t kDiskShift = 9;
constexpr uint8_t kCdromShift = 11;

struct SDcbs {
    std::mutex mutex;
    std::deque<DCB> all;
    std::vector<DCB*> built;
    std::vector<DCB*> added;
    uint32_t rebuilds = 0;
    std::vector<uint16_t> faults;
};

SDcbs& Dcbs()
{
    static SDcbs* dcbs = new SDcbs; // lives as long as any driver may hold a block
    return *dcbs;
}

// An INQUIRY text into a DCB field: zeros become spaces.
template <size_t N>
void CopyText(char (&field)[N], const uint8_t* text)
{
    for (size_t i = 0; i < N; ++i)
        field[i] = text[i] != 0 ? static_cast<char>(text[i]) : ' ';
}

bool TakeFault(SDcbs& dcbs, uint16_t function)
{
    const auto found = std::find(dcbs.faults.begin(), dcbs.faults.end(), function);
    if (found == dcbs.faults.end())
        return false;
    dcbs.faults.erase(found);
    return true;
}

// Built blocks first, then the tests' own.
std::vector<DCB*> InForce(const SDcbs& dcbs)
{
    std::vector<DCB*> blocks = dcbs.built;
    blocks.insert(blocks.end(), dcbs.added.begin(), dcbs.added.end());
    return blocks;
}

void GetDcb(SDcbs& dcbs, ISP_GET_DCB_RECORD& request)
{
    request.Dcb = nullptr;
    // A test's own block of a letter wins over a built one.
    std::vector<DCB*> blocks = InForce(dcbs);
    const auto found = std::find_if(blocks.rbegin(), blocks.rend(),
                                    [&](const DCB* dcb) { return dcb->DCB_drive_lttr_equiv == request.Drive; });
    if (found == blocks.rend()) {
        request.Header.Result = 1;
        return;
    }
    request.Dcb = *found;
    request.Header.Result = 0;
}

void GetFirstNextDcb(SDcbs& dcbs, ISP_GET_FRST_NXT_DCB_RECORD& request)
{
    request.Found = nullptr;
    const std::vector<DCB*> blocks = InForce(dcbs);
    auto at = blocks.begin();
    if (request.Previous != nullptr) {
        at = std::find(blocks.begin(), blocks.end(), request.Previous);
        if (at != blocks.end())
            ++at;
    }
    at = std::find_if(at, blocks.end(), [&](const DCB* dcb) { return dcb->DCB_device_type == request.DeviceType; });
    request.Header.Result = at != blocks.end() ? 0 : 1;
    if (at != blocks.end())
        request.Found = *at;
}

} // namespace

namespace detail {

bool ServeDcbRequest(ISP_HEADER* request)
{
    if (request->Function != ISP_GET_DCB && request->Function != ISP_GET_FRST_NXT_DCB)
        return false;
    LogVmmCall("IOS service routine", request->Function);
    SDcbs& dcbs = Dcbs();
    std::lock_guard lock(dcbs.mutex);
    if (TakeFault(dcbs, request->Function)) {
        request->Result = 1;
        return true;
    }
    if (request->Function == ISP_GET_DCB)
        GetDcb(dcbs, *reinterpret_cast<ISP_GET_DCB_RECORD*>(request));
    else
        GetFirstNextDcb(dcbs, *reinterpret_cast<ISP_GET_FRST_NXT_DCB_RECORD*>(request));
    return true;
}

void ResetIosDcbs()
{
    SDcbs& dcbs = Dcbs();
    std::lock_guard lock(dcbs.mutex);
    dcbs.all.clear();
    dcbs.built.clear();
    dcbs.added.clear();
    dcbs.rebuilds = 0;
    dcbs.faults.clear();
}

} // namespace detail

namespace Host {

void RebuildDcbs()
{
    // What the storage stand-in knows, read first: its units answer INQUIRY
    // through SCSI.
    struct SFound {
        Nt::Host::SLetteredUnit unit;
        uint8_t inquiry[36];
    };
    std::vector<SFound> found;
    for (const Nt::Host::SLetteredUnit& unit : Nt::Host::LetteredUnits()) {
        SFound entry{unit, {}};
        Nt::Host::ScsiPortInquiry(unit.port, unit.target, entry.inquiry);
        found.push_back(entry);
    }
    const auto mappings = Qvt::Text::DriveMapSnapshot();

    SDcbs& dcbs = Dcbs();
    std::lock_guard lock(dcbs.mutex);
    dcbs.built.clear();
    for (const SFound& entry : found) {
        DCB& physical = dcbs.all.emplace_back();
        physical.DCB_device_flags = DCB_DEV_PHYSICAL | DCB_DEV_REMOVABLE;
        physical.DCB_device_type = entry.unit.cdrom ? DCB_TYPE_CDROM : DCB_TYPE_DISK;
        physical.DCB_bus_type = DCB_BUS_SCSI;
        physical.DCB_scsi_target_id = entry.unit.target;
        physical.DCB_apparent_blk_shift = entry.unit.cdrom ? kCdromShift : kDiskShift;
        // A disk's letter is its volume's.
        physical.DCB_drive_lttr_equiv = entry.unit.cdrom ? static_cast<uint8_t>(entry.unit.letter - 'A') : kNoLetter;
        CopyText(physical.DCB_vendor_id, entry.inquiry + 8);
        CopyText(physical.DCB_product_id, entry.inquiry + 16);
        CopyText(physical.DCB_rev_level, entry.inquiry + 32);
        dcbs.built.push_back(&physical);
        // A removable disk has its drive, and the drive its letter, from
        // the enumeration on, with a medium in it or none.
        if (entry.unit.cdrom)
            continue;
        DCB& logical = dcbs.all.emplace_back();
        logical.DCB_physical_dcb = &physical;
        logical.DCB_device_flags = DCB_DEV_LOGICAL;
        logical.DCB_device_type = DCB_TYPE_DISK;
        logical.DCB_drive_lttr_equiv = static_cast<uint8_t>(entry.unit.letter - 'A');
        logical.DCB_apparent_blk_shift = kDiskShift;
        physical.DCB_next_logical_dcb = &logical;
        dcbs.built.push_back(&logical);
    }
    for (const Qvt::Text::SDriveMapping& mapping : *mappings) {
        if (mapping.root.size() != 2 || mapping.root[1] != ':')
            continue;
        DCB& fixed = dcbs.all.emplace_back();
        fixed.DCB_device_flags = DCB_DEV_PHYSICAL;
        fixed.DCB_device_type = DCB_TYPE_DISK;
        fixed.DCB_drive_lttr_equiv = static_cast<uint8_t>(mapping.root[0] - 'A');
        fixed.DCB_apparent_blk_shift = kDiskShift;
        dcbs.built.push_back(&fixed);
    }
    ++dcbs.rebuilds;
}

DCB* AddDcb(const DCB& dcb)
{
    SDcbs& dcbs = Dcbs();
    std::lock_guard lock(dcbs.mutex);
    DCB* added = &dcbs.all.emplace_back(dcb);
    dcbs.added.push_back(added);
    return added;
}

uint32_t DcbRebuilds()
{
    SDcbs& dcbs = Dcbs();
    std::lock_guard lock(dcbs.mutex);
    return dcbs.rebuilds;
}

void FailNextIosRequest(uint16_t function)
{
    SDcbs& dcbs = Dcbs();
    std::lock_guard lock(dcbs.mutex);
    dcbs.faults.push_back(function);
}

} // namespace Host
} // namespace W9x
