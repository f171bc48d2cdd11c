#include "Shared/Image/QvtSessionSet.h"

#include <cstring>
#include <utility>

#include "Shared/Common/QvtAssert.h"
#include "Shared/Image/InfoCursor.h"
#include "Shared/Image/RecordList.h"

namespace Qvt {

namespace {
constexpr uint32_t kInitialCapacity = 3;
}

// ---- CQvtEntity -----------------------------------------------------------

void CQvtEntity::SetMsf(uint8_t min, uint8_t sec, uint8_t frame)
{
    mMin = min;
    mSec = sec;
    mFrame = frame;
}

void CQvtEntity::SetPMsf(uint8_t pmin, uint8_t psec, uint8_t pframe)
{
    mPMin = pmin;
    mPSec = psec;
    mPFrame = pframe;
}

void CQvtEntity::SetSectors(uint32_t start, uint32_t end)
{
    mStartSector = start;
    mEndSector = end;
}

void CQvtEntity::SetStoredSectors(uint32_t first, uint32_t end)
{
    mFirstStoredSector = first;
    mEndStoredSector = end;
}

const CQvtEntity* CQvtEntity::GetNextEntity() const
{
    QVT_ASSERT(NULL != mSession);
    return mSession->GetNextEntity(this);
}

// Serialised entry (64 bytes): u16 64, ADR/control, point, a zero byte (the
// descriptor's TNO, not kept), Min, Sec, Frame, Zero, PMin, PSec, PFrame, u16
// mode word, u16 bytes per sector, 16 bytes ISRC, u32 start, u32 end, u32
// first stored, u32 end of stored, u64 data position, 8 bytes of 0.
CErrorState CQvtEntity::DoImport(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used)
{
    CInfoReader reader(buffer, bufferLength, used);
    CErrorState error = reader.OpenFixed16(kRecordSize);
    if (error.IsError())
        return error;
    mAdrControl = reader.U8(2);
    mPoint = reader.U8(3);
    mMin = reader.U8(5);
    mSec = reader.U8(6);
    mFrame = reader.U8(7);
    mZero = reader.U8(8);
    mPMin = reader.U8(9);
    mPSec = reader.U8(10);
    mPFrame = reader.U8(11);
    mModeWord = reader.U16(12);
    mBytesPerSector = reader.U16(14);
    std::memcpy(mIsrc, reader.Bytes(16, sizeof mIsrc), sizeof mIsrc);
    mStartSector = reader.U32(32);
    mEndSector = reader.U32(36);
    mFirstStoredSector = reader.U32(40);
    mEndStoredSector = reader.U32(44);
    mDataPosition = reader.U64(48);
    reader.Close();
    return {};
}

CErrorState CQvtEntity::DoExport(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const
{
    CInfoWriter writer(buffer, bufferLength, used);
    CErrorState error = writer.Open(kRecordSize);
    if (error.IsError())
        return error;
    writer.PutU16(0, kRecordSize);
    writer.PutU8(2, mAdrControl);
    writer.PutU8(3, mPoint);
    writer.PutU8(5, mMin);
    writer.PutU8(6, mSec);
    writer.PutU8(7, mFrame);
    writer.PutU8(8, mZero);
    writer.PutU8(9, mPMin);
    writer.PutU8(10, mPSec);
    writer.PutU8(11, mPFrame);
    writer.PutU16(12, mModeWord);
    writer.PutU16(14, mBytesPerSector);
    writer.PutBytes(16, mIsrc, sizeof mIsrc);
    writer.PutU32(32, mStartSector);
    writer.PutU32(36, mEndSector);
    writer.PutU32(40, mFirstStoredSector);
    writer.PutU32(44, mEndStoredSector);
    writer.PutU64(48, mDataPosition);
    writer.Close();
    return {};
}

void CQvtEntity::DoClear()
{
    mAdrControl = mPoint = 0;
    mMin = mSec = mFrame = mZero = 0;
    mPMin = mPSec = mPFrame = 0;
    mModeWord = mBytesPerSector = 0;
    mStartSector = mEndSector = mFirstStoredSector = mEndStoredSector = 0;
    mDataPosition = 0;
    std::memset(mIsrc, 0, sizeof mIsrc);
}

// ---- CQvtSession ----------------------------------------------------------

CErrorState CQvtSession::AddEntity(CQvtEntity** entity)
{
    QVT_ASSERT(entity);
    *entity = nullptr;
    if (mEntityCount == kMaxEntityCount)
        return CErrorState(eQvtError_InvalidArgument);
    if (CErrorState error = ReserveRecords(mEntities, mEntityCount + 1u, kInitialCapacity); error.IsError())
        return error;
    CQvtEntity& added = mEntities[mEntityCount];
    added.mSession = this;
    added.mEntityIndex = mEntityCount;
    mEntityCount += 1;
    *entity = &added;
    return {};
}

const CQvtEntity* CQvtSession::GetEntityAfter(const CQvtEntity* entity) const
{
    QVT_ASSERT(0 < EntityCount());
    if (entity == nullptr)
        return &mEntities[0];
    QVT_ASSERT(entity->Session() == this);
    QVT_ASSERT(entity->EntityIndex() < EntityCount());
    const uint32_t next = entity->EntityIndex() + 1u;
    return next < mEntityCount ? &mEntities[next] : nullptr;
}

const CQvtEntity* CQvtSession::GetNextEntity(const CQvtEntity* entity) const
{
    QVT_ASSERT(0 < EntityCount());
    do
        entity = GetEntityAfter(entity);
    while (entity != nullptr && !entity->IsTrack());
    return entity;
}

uint16_t CQvtSession::TrackEntityCount() const
{
    uint16_t tracks = 0;
    for (uint32_t i = 0; i < mEntityCount; ++i)
        tracks += mEntities[i].IsTrack();
    return tracks;
}

void CQvtSession::AdoptEntities()
{
    for (uint32_t i = 0; i < mEntityCount; ++i)
        mEntities[i].mSession = this;
}

// Serialised session (32 bytes, then its entries): u32 32, session number, a
// zero byte, u16 entry count, u32 reserved word, u32 end sector, u64
// subchannel position, 8 bytes of 0.
CErrorState CQvtSession::DoImport(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used)
{
    CInfoReader reader(buffer, bufferLength, used);
    CErrorState error = reader.OpenFixed(kRecordSize);
    if (error.IsError())
        return error;
    const uint8_t sessionNO = reader.U8(4);
    const uint16_t count = reader.U16(6);
    const uint32_t reservedWord = reader.U32(8);
    const uint32_t endSector = reader.U32(12);
    const uint64_t subchannelPosition = reader.U64(16);
    reader.Close();

    if (error = reader.CheckCount(count, CQvtEntity::kRecordSize); error.IsError())
        return error;
    if (error = ReserveRecords(mEntities, count, kInitialCapacity); error.IsError())
        return error;
    mSessionNO = sessionNO;
    mEntityCount = count;
    mReservedWord = reservedWord;
    mEndSector = endSector;
    mSubchannelPosition = subchannelPosition;
    for (uint16_t i = 0; i < count; ++i) {
        CQvtEntity& entity = mEntities[i];
        entity.mSession = this;
        entity.mEntityIndex = i;
        if (error = entity.Import(buffer, bufferLength, used); error.IsError())
            return error;
    }
    return {};
}

CErrorState CQvtSession::DoExport(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const
{
    CInfoWriter writer(buffer, bufferLength, used);
    CErrorState error = writer.Open(kRecordSize);
    if (error.IsError())
        return error;
    writer.PutU32(0, kRecordSize);
    writer.PutU8(4, mSessionNO);
    writer.PutU16(6, mEntityCount);
    writer.PutU32(8, mReservedWord);
    writer.PutU32(12, mEndSector);
    writer.PutU64(16, mSubchannelPosition);
    writer.Close();
    return ExportRecords(mEntities, mEntityCount, buffer, bufferLength, used);
}

uint32_t CQvtSession::DoGetSizeForExport() const
{
    return kRecordSize + uint32_t{CQvtEntity::kRecordSize} * mEntityCount;
}

CErrorState CQvtSession::DoValidate() const
{
    if (mEntityCount == 0 || TrackEntityCount() == 0)
        return CErrorState(eQvtError_ImageCorrupt);
    for (uint32_t i = 0; i < mEntityCount; ++i) {
        if (CErrorState error = mEntities[i].Validate(); error.IsError())
            return error;
    }
    return {};
}

void CQvtSession::DoClear()
{
    mEntityCount = 0;
    mReservedWord = 0;
    mEndSector = 0;
    mSubchannelPosition = 0;
    mEntities.Release();
}

// ---- CQvtSessionSet -------------------------------------------------------

CErrorState CQvtSessionSet::ReserveSessions(uint32_t count)
{
    CErrorState error = ReserveRecords(mSessions, count, kInitialCapacity);
    // Growth moves the sessions by their bytes: their entries still point
    // at the old places.
    for (uint32_t i = 0; i < mSessionCount; ++i)
        mSessions[i].AdoptEntities();
    return error;
}

CErrorState CQvtSessionSet::AddSession(CQvtSession** session)
{
    QVT_ASSERT(session);
    *session = nullptr;
    if (mSessionCount == kMaxSessionCount)
        return CErrorState(eQvtError_InvalidArgument);
    if (CErrorState error = ReserveSessions(mSessionCount + 1u); error.IsError())
        return error;
    CQvtSession& added = mSessions[mSessionCount];
    mSessionCount += 1;
    added.mOwner = this;
    added.mSessionNO = mSessionCount;
    *session = &added;
    return {};
}

CQvtSession* CQvtSessionSet::GetSession(uint8_t sessionNO)
{
    return const_cast<CQvtSession*>(std::as_const(*this).GetSession(sessionNO));
}

const CQvtSession* CQvtSessionSet::GetSession(uint8_t sessionNO) const
{
    QVT_ASSERT(sessionNO <= SessionCount());
    return sessionNO == 0 ? nullptr : &mSessions[sessionNO - 1u];
}

const CQvtSession* CQvtSessionSet::GetNextSession(const CQvtSession* session) const
{
    QVT_ASSERT(0 < SessionCount());
    if (session == nullptr)
        return GetSession(1);
    QVT_ASSERT(session->SessionNO() <= SessionCount());
    return session->SessionNO() < SessionCount() ? GetSession(session->SessionNO() + 1) : nullptr;
}

const CQvtSession* CQvtSessionSet::GetPreviousSession(const CQvtSession* session) const
{
    QVT_ASSERT(0 < SessionCount());
    if (session == nullptr)
        return GetSession(SessionCount());
    QVT_ASSERT(session->SessionNO() <= SessionCount());
    return GetSession(session->SessionNO() - 1); // null before the first
}

uint32_t CQvtSessionSet::GetSectorCount() const
{
    QVT_ASSERT(1 <= SessionCount());
    return GetSession(SessionCount())->EndSector();
}

uint16_t CQvtSessionSet::TotalEntityCount() const
{
    uint16_t total = 0;
    for (uint32_t i = 0; i < mSessionCount; ++i)
        total += mSessions[i].EntityCount();
    return total;
}

uint16_t CQvtSessionSet::TotalTrackCount() const
{
    uint16_t total = 0;
    for (uint32_t i = 0; i < mSessionCount; ++i)
        total += mSessions[i].TrackEntityCount();
    return total;
}

// Serialised session set (48 bytes, then its sessions, then the CD-Text):
// u32 48, session count, 3 bytes of 0, 16 bytes catalogue number, 24 bytes
// of 0.
CErrorState CQvtSessionSet::DoImport(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used)
{
    CInfoReader reader(buffer, bufferLength, used);
    CErrorState error = reader.OpenFixed(kRecordSize);
    if (error.IsError())
        return error;
    const uint8_t count = reader.U8(4);
    std::memcpy(mCatalogueNumber, reader.Bytes(8, sizeof mCatalogueNumber), sizeof mCatalogueNumber);
    reader.Close();

    if (error = reader.CheckCount(count, CQvtSession::kRecordSize); error.IsError())
        return error;
    if (error = ReserveSessions(count); error.IsError())
        return error;
    mSessionCount = count;
    for (uint32_t i = 0; i < count; ++i) {
        CQvtSession& session = mSessions[i];
        session.mOwner = this;
        if (error = session.Import(buffer, bufferLength, used); error.IsError())
            return error;
    }
    return mCdText.Import(buffer, bufferLength, used);
}

CErrorState CQvtSessionSet::DoExport(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const
{
    CInfoWriter writer(buffer, bufferLength, used);
    // This record alone answers a short buffer with -99971.
    CErrorState error = writer.Open(kRecordSize, eQvtError_ImageCorrupt);
    if (error.IsError())
        return error;
    writer.PutU32(0, kRecordSize);
    writer.PutU8(4, mSessionCount);
    writer.PutBytes(8, mCatalogueNumber, sizeof mCatalogueNumber);
    writer.Close();
    error = ExportRecords(mSessions, mSessionCount, buffer, bufferLength, used);
    if (error.IsntError())
        error = mCdText.Export(buffer, bufferLength, used);
    return error;
}

uint32_t CQvtSessionSet::DoGetSizeForExport() const
{
    return kRecordSize + RecordsExportSize(mSessions, mSessionCount) + mCdText.GetSizeForExport();
}

// A disc has a session, and every session an entry and a track, which also
// makes the disc's totals of entries and tracks non-zero. Session i carries
// number i + 1, which the walks by number rely on.
CErrorState CQvtSessionSet::DoValidate() const
{
    if (mSessionCount == 0)
        return CErrorState(eQvtError_ImageCorrupt);
    for (uint32_t i = 0; i < mSessionCount; ++i) {
        if (mSessions[i].SessionNO() != i + 1)
            return CErrorState(eQvtError_ImageCorrupt);
    }
    for (uint32_t i = 0; i < mSessionCount; ++i) {
        if (CErrorState error = mSessions[i].Validate(); error.IsError())
            return error;
    }
    return mCdText.Validate();
}

void CQvtSessionSet::DoClear()
{
    mSessionCount = 0;
    std::memset(mCatalogueNumber, 0, sizeof mCatalogueNumber);
    mSessions.Release();
    mCdText.Clear();
}

} // namespace Qvt
