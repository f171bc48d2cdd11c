// The volume's mount state: mounting (the boot sector read and checked, the
// FAT and the root folder loaded), the dirty flags set before the first
// write and cleared at a clean detach, flushing, and detaching.
#include "Platform/FileSystem/Fat/FatVolume.h"

#include <algorithm>
#include <cerrno>

#include "Platform/FileSystem/Fat/FatNames.h"

namespace Qvt::Fs::Fat {

CFatVolume::CFatVolume(std::shared_ptr<IVolume> volume, const SFatGeometry& geometry, bool readOnly)
    : mGeometry(geometry), mIo(std::move(volume), geometry.bytesPerSector, geometry.totalSectors),
      mFolders(mGeometry, mIo, mFat), mWriteBack(mIo, mFat, mFolders), mReadOnly(readOnly)
{
}

CFatVolume::~CFatVolume()
{
    // Without a clean detach the data still goes out; the volume stays
    // marked dirty, as after a cut.
    if (!mDetached && !mReadOnly) {
        (void)Flush();
    }
}

int CFatVolume::Mount(std::shared_ptr<IVolume> volume, bool readOnly, std::shared_ptr<CFatVolume>& mounted)
{
    const uint32_t volumeSector = volume->SectorSize();
    if (volumeSector == 0 || volumeSector > 4096 || volume->SectorCount() == 0) {
        return ENODEV;
    }
    // The boot sector's first 512 bytes tell its sector size; then the
    // whole of it is read.
    std::vector<uint8_t> first(std::max<uint32_t>(volumeSector, 512));
    const uint32_t sectorsFor512 = (512 + volumeSector - 1) / volumeSector;
    if (volume->SectorCount() < sectorsFor512) {
        return ENODEV;
    }
    int r = volume->Read(0, sectorsFor512, first.data());
    if (r != 0) {
        return EIO;
    }
    SFatGeometry geometry;
    r = ParseBootSector(first.data(), first.size(), volume->SectorCount() * volumeSector, geometry);
    if (r != 0) {
        return r;
    }
    if (geometry.bytesPerSector % volumeSector != 0) {
        return ENODEV;
    }
    std::vector<uint8_t> boot(geometry.bytesPerSector);
    r = volume->Read(0, geometry.bytesPerSector / volumeSector, boot.data());
    if (r != 0) {
        return EIO;
    }
    const bool writable = !readOnly && !volume->IsReadOnly();
    std::shared_ptr<CFatVolume> v(new CFatVolume(std::move(volume), geometry, !writable));
    r = v->Load(boot);
    if (r != 0) {
        v->mDetached = true; // nothing to flush on the way out
        return r;
    }
    mounted = std::move(v);
    return 0;
}

int CFatVolume::Load(const std::vector<uint8_t>& boot)
{
    mBoot = boot;
    int r = mFat.Load(mIo, mGeometry);
    if (r != 0) {
        return EIO;
    }
    std::shared_ptr<CFatDirectory> root;
    r = mFolders.Get(mFolders.RootKey(), root);
    if (r != 0) {
        return EIO;
    }
    mLabel = root->label;
    // The dirty flag is set before the first write, not at mount: a volume
    // mounted writable but only read is left byte for byte as it was, and
    // the view writes nothing over what another road (a raw writer of the
    // unit's sectors) put on the medium meanwhile.
    mWasDirty = !mFat.CleanBit() || (mGeometry.dirtyOffset != 0 && (mBoot[mGeometry.dirtyOffset] & 1) != 0);
    return 0;
}

const char* CFatVolume::TypeName() const
{
    switch (mGeometry.type) {
    case EFatType::Fat12: return "FAT12";
    case EFatType::Fat16: return "FAT16";
    default: return "FAT32";
    }
}

int CFatVolume::Check(bool writing) const
{
    if (mDetached) {
        return EIO;
    }
    return writing && mReadOnly ? EROFS : 0;
}

int CFatVolume::CheckWriting()
{
    int r = Check(true);
    if (r == 0 && !mMarkedDirty) {
        r = SetVolumeDirty(true);
        mMarkedDirty = r == 0;
    }
    return r;
}

int CFatVolume::SetVolumeDirty(bool dirty)
{
    // Entry 1's bit and the boot sector's flag go out with the rest of the
    // FAT in one call.
    mFat.SetCleanBit(!dirty);
    const SSectorRun boot{0, 1, mBoot.data()};
    bool changed = false;
    if (mGeometry.dirtyOffset != 0) {
        uint8_t& flag = mBoot[mGeometry.dirtyOffset];
        const uint8_t wanted = uint8_t(dirty ? flag | 1 : flag & ~1);
        changed = wanted != flag;
        flag = wanted;
    }
    const int r = mWriteBack.WriteTable(changed ? &boot : nullptr);
    if (r != 0 && changed) {
        mBoot[mGeometry.dirtyOffset] ^= 1; // as the volume still has it
    }
    return r;
}

int CFatVolume::Space(SSpace& space)
{
    std::shared_lock<std::shared_mutex> lock(mLock);
    int r = Check(false);
    if (r != 0) {
        return r;
    }
    space = SSpace{};
    space.blockBytes = mGeometry.clusterBytes;
    space.totalBlocks = mGeometry.clusterCount;
    space.freeBlocks = uint64_t(mFat.FreeCount()) + mFat.HeldCount(); // held ones are free once written
    space.maximumNameLength = kMaxNameUnits;
    return 0;
}

int CFatVolume::Flush()
{
    std::unique_lock<std::shared_mutex> lock(mLock);
    int r = Check(true);
    if (r != 0) {
        return r == EROFS ? 0 : r;
    }
    if (!mMarkedDirty) {
        return 0; // nothing was written
    }
    // The clusters the commit let go of are written free too, so that the
    // volume holds everything.
    mWriteBack.Quiesce();
    const bool freeing = mFat.HasHeld();
    r = mWriteBack.Commit(!freeing);
    if (r == 0 && freeing) {
        r = mWriteBack.WriteTable(nullptr);
    }
    if (r == 0) {
        r = mIo.Flush();
    }
    return r;
}

int CFatVolume::Detach()
{
    int r = Flush();
    std::unique_lock<std::shared_mutex> lock(mLock);
    if (mDetached) {
        return EIO;
    }
    // Left clean only when this mount made it dirty and all went out.
    if (r == 0 && mMarkedDirty && !mWasDirty) {
        r = SetVolumeDirty(false);
        if (r == 0) {
            r = mIo.Flush();
        }
    }
    mDetached = true;
    return r;
}

} // namespace Qvt::Fs::Fat
