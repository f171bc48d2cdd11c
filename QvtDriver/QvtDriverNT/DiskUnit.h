// CQvtDiskUnit: the removable hard disk the driver presents for a memory-disk
// or file-disk image. A logical unit of kind 0 with 512-byte blocks only, the
// write, verify and format commands, the removable-disk profile of GET
// CONFIGURATION, and no unit pages of its own. Its medium is a disk medium.
#pragma once

#include <cstdint>

#include "QvtDriver/QvtDriverNT/LogicalUnit.h"

namespace Qvt {

class CQvtDiskUnit : public CQvtLogicalUnit {
public:
    static constexpr uint32_t kBlockLength = 512;
    static constexpr uint8_t kReadFormat = 0x10;

    CQvtDiskUnit();

    uint32_t GetUnitKind() const override { return eUnitKind_Disk; }
    // Memory disks and file disks only: any other image is -99975 and
    // nothing is attached.
    CErrorState AttachMedium(CQvtMedium* medium, bool saveImageInfo) override;
    // Refuses every page.
    bool ModeSelectUnitPage(bool pf, bool sp, const uint8_t* page, uint32_t length) override;
    // Produces none.
    bool ModeSenseUnitPages(uint8_t pageControl, uint8_t firstPage, uint8_t lastPage, uint8_t* buffer, uint32_t room,
                            uint32_t& length) override;
    // Read format 0x10 with 512-byte blocks, and nothing else.
    bool SetReadFormat(uint8_t code) override;
    bool SetBlockLength(uint32_t length) override;

private:
    // Writes through the medium; a request the medium cannot serve here
    // moves to the worker whole.
    void WriteBlocks(Nt::PSCSI_REQUEST_BLOCK srb, uint32_t lba, uint32_t count);
    static bool Succeeded(Nt::PSCSI_REQUEST_BLOCK srb);

    void FormatUnit(Nt::PSCSI_REQUEST_BLOCK srb);
    void Write6(Nt::PSCSI_REQUEST_BLOCK srb);
    void Write10(Nt::PSCSI_REQUEST_BLOCK srb);
    void Write12(Nt::PSCSI_REQUEST_BLOCK srb);
    void WriteAndVerify10(Nt::PSCSI_REQUEST_BLOCK srb);
    void WriteAndVerify12(Nt::PSCSI_REQUEST_BLOCK srb);
    void Verify(Nt::PSCSI_REQUEST_BLOCK srb);
    void GetConfiguration(Nt::PSCSI_REQUEST_BLOCK srb);
};

} // namespace Qvt
