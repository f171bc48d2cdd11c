// What the CD-from-disc wizard's source page decides, without a screen: the
// CD/DVD drives of the machine (found through the ASPI access), the seven
// read speeds, the table of contents of the disc in the chosen drive with
// the number of sectors to read, the rules of the page's buttons, the tray
// commands and what Next stores in the wizard's context. Every drive command
// is made while holding the ASPI mutex.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Base/Win32Types.h"

namespace Qvt {

class IMessageBoxes;
class IWnAspi32;
struct WizardContext;

struct SCdSourceDrive {
    std::string text;     // "(X:) " + vendor and product
    uint32_t address = 0; // byte 0 the drive letter, then adapter, target, LUN
};

struct SReadSpeedEntry {
    const char* text;
    uint32_t value; // the multiplier; 0 the fastest
};

// One row of the table-of-contents list.
struct STocRow {
    std::string session; // "%02d" on a session's first row, else empty
    std::string track;
    std::string start;
    std::string mode;

    bool operator==(const STocRow&) const = default;
};

class CdSourceModel {
public:
    static constexpr uint32_t kHelpTopic = 0x8000000D;
    static const std::array<SReadSpeedEntry, 7> kReadSpeeds;

    // Without an ASPI access (null) the page finds no drives.
    CdSourceModel(IWnAspi32* aspi, Win32::HANDLE aspiMutex, IMessageBoxes& messageBoxes);

    // Every CD/DVD drive, sorted by text, each text once; nothing when the
    // mutex cannot be had.
    void FillDrives();
    const std::vector<SCdSourceDrive>& Drives() const { return mDrives; }
    // The drive with the letter of `address` (byte 0), else the first; -1
    // when there is none.
    int DriveFor(uint32_t address) const;

    // Reads the disc in drive `drive` (-1: none) anew: rows, sector count,
    // DVD or CD. A copy-protected DVD and a table of contents that describes
    // no readable disc are told in a message and leave no sectors to read.
    void RefreshToc(int drive);
    const std::vector<STocRow>& Rows() const { return mRows; }
    uint32_t SectorCount() const { return mSectorCount; }
    bool IsDvd() const { return mIsDvd; }

    bool NextEnabled(int drive, int speed, bool nextPageExists) const;
    // Bytes per stored sector times the sectors to read.
    uint64_t TotalImageSize(bool readSubChannel) const;
    // Next: the chosen drive, speed and boxes, and the image's size.
    void Store(WizardContext& context, int drive, int speed, bool ignoreReadError, bool readSubChannel) const;

    // The tray commands; true when the drive took them (the page then reads
    // the table of contents again a little later).
    bool LoadTray(int drive) const;
    bool EjectTray(int drive) const;

private:
    std::string SectorModeText(uint32_t address, uint32_t sector) const;

    IWnAspi32* mAspi;
    Win32::HANDLE mAspiMutex;
    IMessageBoxes& mMessageBoxes;
    std::vector<SCdSourceDrive> mDrives;
    std::vector<STocRow> mRows;
    uint32_t mSectorCount = 0;
    bool mIsDvd = false;
};

} // namespace Qvt
