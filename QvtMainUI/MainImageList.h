// ilMainImageList: the console's pictures, drawn here rather than stored,
// by the indices that the tree, the list, the menus, the toolbar and the
// status bar use. Each is drawn on a 16 x 16 grid, at 16 and 32 pixels.
#pragma once

#include <QIcon>
#include <QList>

namespace Qvt {

enum EMainImage : int {
    kImageProduct = 0,
    kImageHardDisks = 1,        // the hard-disk group and its units
    kImageCdroms = 2,           // the CD-ROM group and its units
    kImageOtherDrives = 3,
    kImageUnreadable = 4,       // an image that cannot be read or is missing
    kImageFileDiskEncrypted = 5,
    kImageFileDisk = 6,
    kImageCdImageEncrypted = 7,
    kImageCdImage = 8,
    kImageRemove = 9,
    kImageExit = 10,
    kImageRefresh = 11,
    kImageSearch = 12,
    kImageBrowse = 13,
    kImageProperties = 14,
    kImageOptions = 15,
    kImageAbout = 16,
    kImageHelp = 17,
    kImageHomepage = 18,
    kImageLoadTray = 19,
    kImageEjectTray = 20,
    kImageShowWindow = 21,
    kImageUnmount = 22,
    kImageRepair = 23,
    kImageWipe = 24,
    kImageImportList = 25,
    kImageExportList = 26,
    kImageNewImage = 27,
    kImageAddImage = 28,
    kImageImageCount = 29,
    kImageMemoryDisk = 30,
    kImageCdFromFiles = 31,
    kMainImageCount = 32
};

// The 32 pictures in index order.
QList<QIcon> MakeMainImageList();

} // namespace Qvt
