// The disc a CD image presents: its sessions, each with the entries of its
// table of contents (lead-in entries and tracks, shaped after the descriptors
// of READ TOC format 2, plus where each track's sectors lie in the image's CD
// data stream), and the disc's CD-Text. The creators and the image analyst
// fill these records; the driver's CD unit and medium answer the disc's
// commands from them.
//
// Sessions and entries are held by value in growable arrays: AddSession may
// move the sessions and AddEntity a session's entries, so a pointer to one of
// them stays good only until the next addition to the same list.
#pragma once

#include <cstdint>

#include "Base/QvtArray.h"
#include "Shared/Image/QvtCdText.h"
#include "Shared/Image/QvtInfoBase.h"

namespace Qvt {

class CQvtSession;
class CQvtSessionSet;

// One entry of a session's table of contents. A track's sector of LBA x
// (FirstStoredSector() <= x < EndStoredSector()) lies in the CD data stream
// at DataPosition() + (x - FirstStoredSector()) * BytesPerSector().
class CQvtEntity : public CQvtInfoBase {
public:
    static constexpr uint16_t kRecordSize = 64; // the size field is a u16 here

    // Points of the lead-in entries; tracks are numbered 1 to 99.
    static constexpr uint8_t kPointFirstTrack = 0xA0; // PMin its number, PSec the disc type
    static constexpr uint8_t kPointLastTrack = 0xA1;  // PMin its number
    static constexpr uint8_t kPointLeadOut = 0xA2;    // PMin/PSec/PFrame its address

    // Mode word: bits 0-2 the sector type (READ CD's expected-sector-type
    // codes), bits 3-9 the parts of the raw sector that are stored, bit 10
    // subchannel data behind each sector. Only tracks set any of these bits.
    static constexpr uint16_t kModeSectorTypeMask = 0x007;
    static constexpr uint16_t kModeTrackMask = 0x7FF;
    static constexpr uint16_t kModeSubchannel = 0x400;
    // 2048-byte mode-1 sectors, user data only: ISO files, DVDs, built images.
    static constexpr uint16_t kModeMode1UserData = 0x42;

    using QvtRelocatable = CQvtEntity;

    CQvtEntity() = default;
    ~CQvtEntity() override = default;

    uint8_t AdrControl() const { return mAdrControl; } // 0x14 for a data track
    uint8_t Point() const { return mPoint; }
    uint8_t Min() const { return mMin; }
    uint8_t Sec() const { return mSec; }
    uint8_t Frame() const { return mFrame; }
    uint8_t Zero() const { return mZero; }
    uint8_t PMin() const { return mPMin; }
    uint8_t PSec() const { return mPSec; }
    uint8_t PFrame() const { return mPFrame; }
    uint16_t ModeWord() const { return mModeWord; }
    uint16_t BytesPerSector() const { return mBytesPerSector; } // 2048, 2352 or 2448
    uint32_t StartSector() const { return mStartSector; }
    uint32_t EndSector() const { return mEndSector; } // one past the track's last LBA
    uint32_t FirstStoredSector() const { return mFirstStoredSector; }
    uint32_t EndStoredSector() const { return mEndStoredSector; }
    uint64_t DataPosition() const { return mDataPosition; }
    // READ SUB-CHANNEL format 3 from byte 8 on; 0 (not valid) as written here.
    const uint8_t* Isrc() const { return mIsrc; }

    void SetAdrControl(uint8_t value) { mAdrControl = value; }
    void SetPoint(uint8_t value) { mPoint = value; }
    void SetMsf(uint8_t min, uint8_t sec, uint8_t frame);
    // The descriptor's byte between the two addresses (the mode-5 B0's
    // count of its points).
    void SetZero(uint8_t value) { mZero = value; }
    void SetPMsf(uint8_t pmin, uint8_t psec, uint8_t pframe);
    void SetModeWord(uint16_t value) { mModeWord = value; }
    void SetBytesPerSector(uint16_t value) { mBytesPerSector = value; }
    void SetSectors(uint32_t start, uint32_t end);
    void SetStoredSectors(uint32_t first, uint32_t end);
    void SetDataPosition(uint64_t value) { mDataPosition = value; }

    bool IsTrack() const { return (mModeWord & kModeTrackMask) != 0; }
    CQvtSession* Session() const { return mSession; }
    uint16_t EntityIndex() const { return mEntityIndex; }
    // The next track of the same session, or null.
    const CQvtEntity* GetNextEntity() const;

private:
    friend class CQvtSession;
    struct Layout; // the stored record's fields (InfoRecord.h)

    CErrorState DoImport(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used) override;
    CErrorState DoExport(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const override;
    uint32_t DoGetSizeForExport() const override { return kRecordSize; }
    void DoClear() override;

    uint8_t mAdrControl = 0;
    uint8_t mPoint = 0;
    uint8_t mMin = 0, mSec = 0, mFrame = 0, mZero = 0;
    uint8_t mPMin = 0, mPSec = 0, mPFrame = 0;
    uint16_t mModeWord = 0;
    uint16_t mBytesPerSector = 0;
    uint32_t mStartSector = 0;
    uint32_t mEndSector = 0;
    uint32_t mFirstStoredSector = 0;
    uint32_t mEndStoredSector = 0;
    uint64_t mDataPosition = 0;
    uint8_t mIsrc[16] = {};
    CQvtSession* mSession = nullptr;
    uint16_t mEntityIndex = 0;
};

class CQvtSession : public CQvtInfoBase {
public:
    static constexpr uint32_t kRecordSize = 32;
    static constexpr uint32_t kMaxEntityCount = 0xFFFF;
    // SubchannelPosition() of a session without separately stored
    // subchannel data.
    static constexpr uint64_t kNoSubchannel = 0x00000000FFFFFFFF;

    using QvtRelocatable = CQvtSession;

    CQvtSession() = default;
    ~CQvtSession() override = default;

    uint8_t SessionNO() const { return mSessionNO; } // from 1
    uint16_t EntityCount() const { return mEntityCount; }
    uint32_t ReservedWord() const { return mReservedWord; }
    // The LBA at which the session's lead-out starts.
    uint32_t EndSector() const { return mEndSector; }
    void SetEndSector(uint32_t sector) { mEndSector = sector; }
    // Where separately stored subchannel data (96 bytes per sector) lies in
    // the CD data stream, or kNoSubchannel.
    uint64_t SubchannelPosition() const { return mSubchannelPosition; }
    void SetSubchannelPosition(uint64_t position) { mSubchannelPosition = position; }
    CQvtSessionSet* SessionSet() const { return mOwner; }

    // Appends an empty entry and returns it. -99998 when the list cannot
    // grow, -99975 when the session already holds kMaxEntityCount entries.
    CErrorState AddEntity(CQvtEntity** entity);
    // Null gives the first entry, else the one after `entity`, or null after
    // the last.
    const CQvtEntity* GetEntityAfter(const CQvtEntity* entity) const;
    // The first track after `entity` (the first track when null), or null.
    const CQvtEntity* GetNextEntity(const CQvtEntity* entity) const;
    uint16_t TrackEntityCount() const;

private:
    friend class CQvtSessionSet;
    struct Layout; // the stored record's fields (InfoRecord.h)

    CErrorState DoImport(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used) override;
    CErrorState DoExport(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const override;
    uint32_t DoGetSizeForExport() const override;
    CErrorState DoValidate() const override;
    void DoClear() override;

    // Points the entries back at this session once the session has moved.
    void AdoptEntities();

    uint8_t mSessionNO = 0;
    uint16_t mEntityCount = 0;
    uint32_t mReservedWord = 0;
    uint32_t mEndSector = 0;
    uint64_t mSubchannelPosition = 0;
    CArray<CQvtEntity, 0> mEntities;
    CQvtSessionSet* mOwner = nullptr;
};

class CQvtSessionSet : public CQvtInfoBase {
public:
    static constexpr uint32_t kRecordSize = 48;
    static constexpr uint32_t kMaxSessionCount = 0xFF;

    CQvtSessionSet() = default;
    ~CQvtSessionSet() override = default;

    uint8_t SessionCount() const { return mSessionCount; }
    // READ SUB-CHANNEL format 2 from byte 8 on; 0 (not valid) as written here.
    const uint8_t* CatalogueNumber() const { return mCatalogueNumber; }
    const CQvCdText& CdText() const { return mCdText; }

    // Appends session number SessionCount() + 1 and returns it. -99998 when
    // the list cannot grow, -99975 when it already holds kMaxSessionCount.
    CErrorState AddSession(CQvtSession** session);
    // The session numbered `sessionNO` (from 1); null for 0.
    CQvtSession* GetSession(uint8_t sessionNO);
    const CQvtSession* GetSession(uint8_t sessionNO) const;
    // Null gives the first session, else the next one, or null after the
    // last.
    const CQvtSession* GetNextSession(const CQvtSession* session) const;
    // Null gives the last session, else the previous one, or null before the
    // first.
    const CQvtSession* GetPreviousSession(const CQvtSession* session) const;
    // The disc's sectors: the last session's end sector.
    uint32_t GetSectorCount() const;
    // Sums over the sessions, in 16 bits.
    uint16_t TotalEntityCount() const;
    uint16_t TotalTrackCount() const;

private:
    struct Layout; // the stored record's fields (InfoRecord.h)

    CErrorState DoImport(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used) override;
    CErrorState DoExport(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const override;
    uint32_t DoGetSizeForExport() const override;
    CErrorState DoValidate() const override;
    void DoClear() override;

    // Makes room for `count` sessions; their entries follow them if they move.
    CErrorState ReserveSessions(uint32_t count);

    uint8_t mSessionCount = 0;
    uint8_t mCatalogueNumber[16] = {};
    CArray<CQvtSession, 0> mSessions;
    CQvCdText mCdText;
};

} // namespace Qvt
