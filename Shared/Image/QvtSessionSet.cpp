/*
 * Holds a CD's table of contents as nested records. The session set owns an array of sessions and
 * a CD-Text record, and each session owns an array of entries. Each entry keeps a pointer to its
 * session and its own index, and each session a pointer to its set, so an entry can walk to the
 * next track by itself. Import, export and size all follow one order: the set's fixed record, each
 * session with its entries, then the CD-Text. Array growth moves elements, so reserving sessions
 * rebinds their entries' back-pointers.
 */
#include "Shared/Image/QvtSessionSet.h"

#include <cstring>
#include <utility>

#include "Base/QvtAssert.h"
#include "Shared/Image/InfoRecord.h"
#include "Shared/Image/RecordList.h"

namespace Qvt {

namespace {
// The starting capacity passed to every ReserveRecords call here, for both entry and session
// arrays.
constexpr uint32_t kInitialRecordCapacity = 3;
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

// Needs mSession, which only AddEntity, session import and AdoptEntities set.
const CQvtEntity* CQvtEntity::GetNextEntity() const
{
    QVT_ASSERT(NULL != mSession);
    return mSession->GetNextEntity(this);
}

// Serialised entry (64 bytes): u16 64, ADR/control, point, a zero byte (the
// descriptor's TNO, not kept), Min, Sec, Frame, Zero, PMin, PSec, PFrame, u16
// mode word, u16 bytes per sector, 16 bytes ISRC, u32 start, u32 end, u32
// first stored, u32 end of stored, u64 data position, 8 bytes of 0.
struct CQvtEntity::Layout {
    // Offsets 0 and 1 hold the length word that DoImport and DoExport handle. Offset 4, the TNO,
    // has no field, so it is not kept.
    static constexpr SInfoField<CQvtEntity> kFields[] = {
        Field<&CQvtEntity::mAdrControl>(2),
        Field<&CQvtEntity::mPoint>(3),
        Field<&CQvtEntity::mMin>(5),
        Field<&CQvtEntity::mSec>(6),
        Field<&CQvtEntity::mFrame>(7),
        Field<&CQvtEntity::mZero>(8),
        Field<&CQvtEntity::mPMin>(9),
        Field<&CQvtEntity::mPSec>(10),
        Field<&CQvtEntity::mPFrame>(11),
        Field<&CQvtEntity::mModeWord>(12),
        Field<&CQvtEntity::mBytesPerSector>(14),
        Bytes<&CQvtEntity::mIsrc>(16),
        Field<&CQvtEntity::mStartSector>(32),
        Field<&CQvtEntity::mEndSector>(36),
        Field<&CQvtEntity::mFirstStoredSector>(40),
        Field<&CQvtEntity::mEndStoredSector>(44),
        Field<&CQvtEntity::mDataPosition>(48),
    };
    // The last field, the u64 data position at 48, ends at 56, inside the 64 bytes.
    static_assert(FieldsEnd(kFields) <= kRecordSize);
};

CErrorState CQvtEntity::DoImport(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used)
{
    CInfoReader reader(buffer, bufferLength, used);
    // Entries open with a 16-bit length word, where sessions and the set use 32 bits.
    CErrorState error = reader.OpenFixed16(kRecordSize);
    if (error.IsError())
        return error;
    ReadFields(reader, Layout::kFields, *this);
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
    WriteFields(writer, Layout::kFields, *this);
    writer.Close();
    return {};
}

void CQvtEntity::DoClear()
{
    // Only the listed fields are reset. mSession and mEntityIndex are not among them, so a cleared
    // entry keeps its place in its session.
    ClearFields(Layout::kFields, *this);
}

// ---- CQvtSession ----------------------------------------------------------

CErrorState CQvtSession::AddEntity(CQvtEntity** entity)
{
    QVT_ASSERT(entity);
    *entity = nullptr;
    // A further add beyond kMaxEntityCount fails with InvalidArgument and leaves *entity null.
    if (mEntityCount == kMaxEntityCount)
        return CErrorState(eQvtError_InvalidArgument);
    if (CErrorState error = ReserveRecords(mEntities, mEntityCount + 1u, kInitialRecordCapacity); error.IsError())
        return error;
    // The new entry takes the old count as its index, so an entry's index equals its array
    // position, which GetEntityAfter relies on.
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
    // A null entity starts the walk at entry 0, and the walk ends with null after the last entry.
    // For example, with 3 entries, index 2 gives next 3, which is not below 3.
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
    // Entries whose IsTrack is false are skipped. From null this yields the first track, and null
    // when no track follows.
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
    // Points every entry at this session's current address after the session itself has moved.
    for (uint32_t i = 0; i < mEntityCount; ++i)
        mEntities[i].mSession = this;
}

// Serialised session (32 bytes, then its entries): u32 32, session number, a
// zero byte, u16 entry count, u32 reserved word, u32 end sector, u64
// subchannel position, 8 bytes of 0.
struct CQvtSession::Layout {
    // The u8 session number sits at 4 and the u16 entry count at 6; DoImport takes that count from
    // ImportFixedRecord's out value.
    static constexpr SInfoField<CQvtSession> kFields[] = {
        Field<&CQvtSession::mSessionNO>(4),
        Count<&CQvtSession::mEntityCount>(6),
        Field<&CQvtSession::mReservedWord>(8),
        Field<&CQvtSession::mEndSector>(12),
        Field<&CQvtSession::mSubchannelPosition>(16),
    };
    static_assert(FieldsEnd(kFields) <= kRecordSize);
};

CErrorState CQvtSession::DoImport(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used)
{
    uint64_t count = 0;
    // The fixed 32-byte record comes first and yields the entry count as a 64-bit value.
    CErrorState error = ImportFixedRecord(kRecordSize, Layout::kFields, *this, buffer, bufferLength, used, &count);
    if (error.IsError())
        return error;
    // The count is checked against the buffer, the position and the 64-byte entry size before it
    // sizes the array or is narrowed to 16 bits.
    if (error = CheckRecordCount(buffer, bufferLength, used, count, CQvtEntity::kRecordSize); error.IsError())
        return error;
    if (error = ReserveRecords(mEntities, static_cast<uint32_t>(count), kInitialRecordCapacity); error.IsError())
        return error;
    mEntityCount = static_cast<uint16_t>(count);
    // Each imported entry gets its back-pointer and its array position as index, just as AddEntity
    // gives them.
    return ImportRecords(mEntities, mEntityCount, buffer, bufferLength, used, [this](CQvtEntity& entity, uint32_t i) {
        entity.mSession = this;
        entity.mEntityIndex = static_cast<uint16_t>(i);
    });
}

CErrorState CQvtSession::DoExport(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const
{
    CErrorState error = ExportFixedRecord(kRecordSize, Layout::kFields, *this, buffer, bufferLength, used);
    if (error.IsError())
        return error;
    return ExportRecords(mEntities, mEntityCount, buffer, bufferLength, used);
}

uint32_t CQvtSession::DoGetSizeForExport() const
{
    // The widening makes the product 32-bit. For example, 3 entries give 32 + 3 * 64 = 224 bytes.
    return kRecordSize + uint32_t{CQvtEntity::kRecordSize} * mEntityCount;
}

CErrorState CQvtSession::DoValidate() const
{
    // A session needs at least one entry, and at least one of its entries must be a track.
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
    ClearFields(Layout::kFields, *this);
    // The listed fields, the entry count among them, are reset before the entry array is released;
    // mOwner stays.
    mEntities.Release();
}

// ---- CQvtSessionSet -------------------------------------------------------

CErrorState CQvtSessionSet::ReserveSessions(uint32_t count)
{
    // The loop runs over the sessions counted so far, before the error is returned, so their
    // entries are rebound whether or not the growth succeeded.
    CErrorState error = ReserveRecords(mSessions, count, kInitialRecordCapacity);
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
    // A further add beyond kMaxSessionCount fails with InvalidArgument and leaves *session null.
    if (mSessionCount == kMaxSessionCount)
        return CErrorState(eQvtError_InvalidArgument);
    if (CErrorState error = ReserveSessions(mSessionCount + 1u); error.IsError())
        return error;
    CQvtSession& added = mSessions[mSessionCount];
    // Counting first makes the number equal to the new count, so the session at position i gets
    // number i + 1. For example, the third session, at index 2, gets number 3.
    mSessionCount += 1;
    added.mOwner = this;
    added.mSessionNO = mSessionCount;
    *session = &added;
    return {};
}

CQvtSession* CQvtSessionSet::GetSession(uint8_t sessionNO)
{
    // Forwards to the const overload so that both share one lookup.
    return const_cast<CQvtSession*>(std::as_const(*this).GetSession(sessionNO));
}

const CQvtSession* CQvtSessionSet::GetSession(uint8_t sessionNO) const
{
    QVT_ASSERT(sessionNO <= SessionCount());
    // Number 0 gives null, and number n gives the element at n - 1.
    return sessionNO == 0 ? nullptr : &mSessions[sessionNO - 1u];
}

const CQvtSession* CQvtSessionSet::GetNextSession(const CQvtSession* session) const
{
    QVT_ASSERT(0 < SessionCount());
    // From null the walk starts at session 1, and the last session gives null.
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
    // The disc's sector count is the end sector of its last session.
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
struct CQvtSessionSet::Layout {
    // The u8 session count at 4 and the 16-byte catalogue number at 8 are the only fields; the
    // rest of the 48 bytes are the length word and zero bytes.
    static constexpr SInfoField<CQvtSessionSet> kFields[] = {
        Count<&CQvtSessionSet::mSessionCount>(4),
        Bytes<&CQvtSessionSet::mCatalogueNumber>(8),
    };
    static_assert(FieldsEnd(kFields) <= kRecordSize);
};

CErrorState CQvtSessionSet::DoImport(const uint8_t* buffer, uint32_t bufferLength, uint32_t& used)
{
    uint64_t count = 0;
    CErrorState error = ImportFixedRecord(kRecordSize, Layout::kFields, *this, buffer, bufferLength, used, &count);
    if (error.IsError())
        return error;
    if (error = CheckRecordCount(buffer, bufferLength, used, count, CQvtSession::kRecordSize); error.IsError())
        return error;
    // Rebinds the entries of any sessions already held before new ones are read.
    if (error = ReserveSessions(static_cast<uint32_t>(count)); error.IsError())
        return error;
    mSessionCount = static_cast<uint8_t>(count);
    // Only the owner pointer is set here; session numbers come from the records, and DoValidate
    // checks them. The CD-Text is read only after every session has been imported.
    error = ImportRecords(mSessions, mSessionCount, buffer, bufferLength, used,
                          [this](CQvtSession& session, uint32_t) { session.mOwner = this; });
    if (error.IsntError())
        error = mCdText.Import(buffer, bufferLength, used);
    return error;
}

CErrorState CQvtSessionSet::DoExport(uint8_t* buffer, uint32_t bufferLength, uint32_t& used) const
{
    // This record alone answers a short buffer with -99971.
    CErrorState error = ExportFixedRecord(kRecordSize, Layout::kFields, *this, buffer, bufferLength, used,
                                          eQvtError_ImageCorrupt);
    if (error.IsntError())
        error = ExportRecords(mSessions, mSessionCount, buffer, bufferLength, used);
    if (error.IsntError())
        error = mCdText.Export(buffer, bufferLength, used);
    return error;
}

uint32_t CQvtSessionSet::DoGetSizeForExport() const
{
    // Sessions differ in size by their entries, so their sizes are summed rather than multiplied.
    return kRecordSize + RecordsExportSize(mSessions, mSessionCount) + mCdText.GetSizeForExport();
}

// A disc has a session, and every session an entry and a track, which also
// makes the disc's totals of entries and tracks non-zero. Session i carries
// number i + 1, which the walks by number rely on.
CErrorState CQvtSessionSet::DoValidate() const
{
    // Every session's number is checked before any session validates its own entries.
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
    // The session count is among the listed fields, so it is reset before the array is released
    // and the CD-Text cleared.
    ClearFields(Layout::kFields, *this);
    mSessions.Release();
    mCdText.Clear();
}

} // namespace Qvt
