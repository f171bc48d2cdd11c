// What the tests of the image builder's CD creator share: a source tree of
// GBK names with files of 0, 1 and 70000 bytes under a Chinese root name,
// laid out by the ISO builder as the save action lays it out (with a fixed
// build time in UTC), the builder's image written straight into memory for
// comparison, and the external tools that read an ISO 9660 image back.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "QvtCoreDLL/IsoBuilder/IsoBuilder.h"

namespace Qvt {
struct WizardContext;
}

namespace Qvt::test {

using ImageBytes = std::vector<uint8_t>;

// The volume identifier of the tree's image.
inline constexpr const char* kCdRootName = "光盘卷标";

// One file of the tree: its path in the image ("\" before each part) and
// its bytes, which differ from every other file's.
struct SCdSourceFile {
    std::string imagePath;
    std::string hostPath;
    ImageBytes bytes;
};

// A file of a tree: its path in the image, its name under the tree's
// folder and its size.
struct SCdSourcePlan {
    const char* imagePath;
    const char* name;
    size_t size;
};

class CCdSourceTree {
public:
    // Writes the tree's files under `folder`: the fixture's own tree, or
    // the files of `plans`.
    explicit CCdSourceTree(const std::string& folder);
    CCdSourceTree(const std::string& folder, const std::vector<SCdSourcePlan>& plans);

    const std::vector<SCdSourceFile>& Files() const { return mFiles; }

    // Lays the files out as the save action does: reset, the root's name,
    // `progress`, every file, layout. Answers the image's sectors.
    uint32_t LayOut(IsoProgressCallback progress, const std::string& volume = kCdRootName) const;
    // The image the builder writes for the tree, laid out anew.
    ImageBytes BuilderImage() const;

private:
    IsoBuilderSeams mSeams;
    std::vector<SCdSourceFile> mFiles;
};

// What the wizard's pages choose for a new image.
struct SCdVariant {
    const char* name;
    uint32_t cipher;
    uint32_t mode;
    uint32_t compressor;
    uint32_t level;
    uint32_t dataFiles;
};

// The data file `index` of the image whose control file is `base`.QVT:
// `base`.000, `base`.001, ...
std::string CdDataFile(const std::string& base, uint32_t index);

// Fills `context` as the save action and the pages leave it for an image
// of `sectors` sectors: the control file `base`.QVT, the variant's choices,
// its data files of `share` bytes each but the last (64 MiB), and
// `passphrase` for an encrypted image.
void PlanCdImage(WizardContext& context, const SCdVariant& variant, const std::string& base, uint32_t sectors,
                 uint64_t share, const char* passphrase);

ImageBytes ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const ImageBytes& bytes);

// Every regular file under `folder`, by its path below it ("a/b.txt").
std::map<std::string, ImageBytes> FilesUnder(const std::string& folder);

// The files the external tools extract from the ISO 9660 image `image`,
// each into a folder of its own below `work`, keyed by the tool's name:
// xorriso and bsdtar through the Joliet tree; xorriso, bsdtar and iso-read
// through the plain ISO 9660 tree ("…-iso9660", and iso-read with the ISO
// 9660 names xorriso found).
std::map<std::string, std::map<std::string, ImageBytes>> ExtractWithTools(const std::string& image,
                                                                          const std::string& work);

// Extracts `image` with the tools (working in `work`) and checks that each
// gives back every file of `tree`: by its Joliet path, and by its bytes
// through the ISO 9660 tree, whose names the builder made up.
void ExpectToolsGiveBackTheTree(const CCdSourceTree& tree, const std::string& image, const std::string& work);

} // namespace Qvt::test
