/*
 * Writes a set of host files with distinct generated bytes, lays them out with the ISO builder
 * using a fixed build time and UTC conversion, and captures the written image in memory. It also
 * fills a wizard context for a CD image and extracts an image with xorriso, bsdtar and iso-read so
 * tests can compare what comes back. CCdSourceTree's constructor writes every file to disk before
 * LayOut or BuilderImage reads them through the host file source. In ExtractWithTools the plain
 * ISO 9660 xorriso pass must run before iso-read, because iso-read's paths come from that pass's
 * output. ExpectToolsGiveBackTheTree compares the Joliet extractions by path and the ISO 9660 ones
 * by content alone.
 */
#include "QvtCoreDLL/ImageBuilder/tests/CdFromFilesSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "QvtCoreDLL/ImageBuilder/CdFromFilesCreator.h"
#include "QvtCoreDLL/IsoBuilder/IsoBuilderApi.h"
#include "QvtCoreDLL/Wizard/Frame/WizardContext.h"
#include "QvtCoreDLL/Wizard/tests/WizardTesting.h"
#include "QvtCoreDLL/tests/IsoFixtures.h"
#include "TestSupport/ShellCommand.h"

namespace Qvt::test {
namespace {

namespace fs = std::filesystem;

// The build time of every image, read in UTC.
constexpr int64_t kBuildTime = 1718000000;

// Converts seconds since the epoch into broken-down UTC time in `local` and answers false when
// gmtime_r fails; as the seams' converter it keeps image dates independent of the host's time
// zone.
bool UtcTime(int64_t time, std::tm& local)
{
    const std::time_t t = static_cast<std::time_t>(time);
    return ::gmtime_r(&t, &local) != nullptr;
}

// Bytes that tell the file apart from every other.
ImageBytes Pattern(size_t size, uint32_t seed)
{
    ImageBytes bytes(size);
    // Mixes the seed into the starting state, so consecutive seeds start apart; the same size and
    // seed always give the same bytes.
    uint32_t h = seed * 2654435761u + 7;
    for (uint8_t& b : bytes) {
        // Each step advances the state, and the byte kept is bits 16 to 23 of it.
        h = h * 1103515245u + 12345u;
        b = static_cast<uint8_t>(h >> 16);
    }
    return bytes;
}

// Stream that appends every write to `bytes` and reports the whole length as written, so the
// builder's image lands in memory; Status always answers 0.
class CSink final : public CStream {
public:
    int Status() override { return 0; }
    uint32_t Write(const uint8_t* buffer, uint32_t length) override
    {
        bytes.insert(bytes.end(), buffer, buffer + length);
        return length;
    }
    ImageBytes bytes;
};

void Run(const std::string& command)
{
    // LANG=C.UTF-8 gives the tools the same handling of UTF-8 names on every host; a nonzero exit
    // records a failure with the command and its output, but execution goes on.
    const CommandResult result = RunCommand("LANG=C.UTF-8 " + command);
    EXPECT_EQ(result.exitCode, 0) << command << "\n" << result.output;
}

} // namespace

// Default tree: files of 0, 1, 70000 and 5000 bytes up to two folders deep, with Chinese image
// paths and plain host names.
CCdSourceTree::CCdSourceTree(const std::string& folder)
    : CCdSourceTree(folder, {
                                {"\\空文件.txt", "empty.txt", 0},
                                {"\\一.bin", "one.bin", 1},
                                {"\\资料\\七万字节.dat", "seventy.dat", 70000},
                                {"\\资料\\说明\\说明书.txt", "manual.txt", 5000},
                            })
{
}

// The seams give the builder the host file source, a clock that always answers kBuildTime, and UTC
// conversion.
CCdSourceTree::CCdSourceTree(const std::string& folder, const std::vector<SCdSourcePlan>& plans)
    : mSeams{&IsoHostFileSource(), [] { return kBuildTime; }, UtcTime}
{
    fs::create_directories(folder);
    // Seeds start at 1 and rise by one per plan, so each file's bytes differ and the same plans
    // always produce the same bytes.
    uint32_t seed = 1;
    for (const SCdSourcePlan& plan : plans) {
        // Host files lie flat in `folder` under their plan names; only the image path, with
        // backslashes, carries the folder structure.
        SCdSourceFile file{plan.imagePath, folder + "/" + plan.name, Pattern(plan.size, seed++)};
        WriteBytes(file.hostPath, file.bytes);
        mFiles.push_back(std::move(file));
    }
}

uint32_t CCdSourceTree::LayOut(IsoProgressCallback progress, const std::string& volume) const
{
    // Starts from a reset builder with this tree's seams before any option or path is set; the
    // files then go in in mFiles order.
    IsoBuilderReset(mSeams);
    IsoSetOption(0, volume);
    IsoSetProgressCallback(progress);
    for (const SCdSourceFile& file : mFiles)
        IsoAddPath(file.imagePath, file.hostPath);
    IsoBuildLayout();
    return IsoGetTotalSectors();
}

ImageBytes CCdSourceTree::BuilderImage() const
{
    // Lays out with no progress callback and the default volume name, then frees the builder once
    // the image is in the sink.
    LayOut(nullptr);
    CSink sink;
    IsoWriteImage(&sink);
    IsoBuilderFree();
    return sink.bytes;
}

std::string CdDataFile(const std::string& base, uint32_t index)
{
    char extension[16];
    // Zero-padded to three digits: 0 gives ".000", 12 gives ".012"; even the largest uint32_t fits
    // the 16-byte buffer.
    std::snprintf(extension, sizeof extension, ".%03u", index);
    return base + extension;
}

void PlanCdImage(WizardContext& context, const SCdVariant& variant, const std::string& base, uint32_t sectors,
                 uint64_t share, const char* passphrase)
{
    context.contextType = FILE_CDROM_IMAGE_CONTEXT;
    context.controlFileName = ContextPath(base + ".QVT");
    // Widened to 64 bits before multiplying, so a large sector count does not wrap.
    context.totalImageSize = uint64_t{sectors} * kIsoSectorSize;
    context.FileDevice.cipherAlgorithm = variant.cipher;
    context.FileDevice.cipherMode = variant.mode;
    context.FileDevice.compressAlgorithm = variant.compressor;
    context.FileDevice.compressLevel = variant.level;
    context.FileDevice.filePartCount = variant.dataFiles;
    // Every data file but the last takes `share` bytes and the last takes 64 MiB; with 3 data
    // files, parts 0 and 1 get `share` and part 2 gets 67108864.
    for (uint32_t i = 0; i < variant.dataFiles; ++i)
        context.FileDevice.fileParts[i] = {ContextPath(CdDataFile(base, i)),
                                           i + 1 == variant.dataFiles ? uint64_t{64} << 20 : share};
    // Only an encrypted variant (nonzero cipher) takes the admin passphrase; a failed ASSERT_TRUE
    // returns from this function only.
    if (variant.cipher != 0) {
        ASSERT_TRUE(context.adminPassphrase.AssignText(passphrase).IsntError());
    }
}

ImageBytes ReadBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    // Reads the whole file; a file that cannot be opened records a failure and yields empty bytes.
    return ImageBytes(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const std::string& path, const ImageBytes& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::map<std::string, ImageBytes> FilesUnder(const std::string& folder)
{
    std::map<std::string, ImageBytes> files;
    // A tool that extracted nothing leaves no folder, which gives an empty map instead of an
    // iterator error.
    if (!fs::is_directory(folder))
        return files;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        // Keys are paths relative to `folder`; only regular files count, so empty folders never
        // appear.
        if (entry.is_regular_file())
            files[fs::relative(entry.path(), folder).string()] = ReadBytes(entry.path().string());
    }
    return files;
}

std::map<std::string, std::map<std::string, ImageBytes>> ExtractWithTools(const std::string& image,
                                                                          const std::string& work)
{
    // Clears earlier extractions so stale files cannot pass as this run's results.
    fs::remove_all(work);
    const std::string in = " -indev " + Quoted(image);
    const auto out = [&](const std::string& tool) {
        fs::create_directories(work + "/" + tool);
        return Quoted(work + "/" + tool);
    };
    Run("xorriso -osirrox on -local_charset UTF-8" + in + " -extract / " + out("xorriso"));
    // Forces the plain ISO 9660 tree with its names as recorded; iso-read below reuses those
    // names.
    Run("xorriso -osirrox on -read_fs ecma119 -ecma119_map unmapped" + in + " -extract / " + out("xorriso-iso9660"));
    Run("bsdtar -xf " + Quoted(image) + " -C " + out("bsdtar"));
    // iso9660:!joliet makes bsdtar read the plain ISO 9660 tree instead of Joliet.
    Run("bsdtar --options 'iso9660:!joliet' -xf " + Quoted(image) + " -C " + out("bsdtar-iso9660"));

    // iso-read takes one path at a time: each ISO 9660 name xorriso found.
    fs::create_directories(work + "/iso-read");
    // Each relative path from the xorriso-iso9660 pass becomes an absolute path in the image for
    // iso-read.
    for (const auto& [path, bytes] : FilesUnder(work + "/xorriso-iso9660")) {
        const fs::path target = fs::path(work + "/iso-read") / path;
        fs::create_directories(target.parent_path());
        Run("iso-read -i " + Quoted(image) + " -e " + Quoted("/" + path) + " -o " + Quoted(target.string()));
    }

    std::map<std::string, std::map<std::string, ImageBytes>> extracted;
    for (const char* tool : {"xorriso", "xorriso-iso9660", "bsdtar", "bsdtar-iso9660", "iso-read"})
        extracted[tool] = FilesUnder(work + "/" + tool);
    return extracted;
}

void ExpectToolsGiveBackTheTree(const CCdSourceTree& tree, const std::string& image, const std::string& work)
{
    std::map<std::string, ImageBytes> byJolietPath;
    std::multiset<ImageBytes> contents;
    for (const SCdSourceFile& file : tree.Files()) {
        // Drops the leading backslash and turns the rest into slashes, e.g. "\资料\说明\说明书.txt"
        // becomes "资料/说明/说明书.txt", matching FilesUnder's keys.
        std::string path = file.imagePath.substr(1);
        std::replace(path.begin(), path.end(), '\\', '/');
        byJolietPath[path] = file.bytes;
        // ISO 9660 names are the builder's own, so those extractions are compared as multisets of
        // contents; a multiset keeps equal contents apart.
        contents.insert(file.bytes);
    }
    const auto extracted = ExtractWithTools(image, work);
    // The Joliet extractions must match path for path and byte for byte.
    for (const char* tool : {"xorriso", "bsdtar"})
        EXPECT_EQ(extracted.at(tool), byJolietPath) << tool << " by Joliet names";
    for (const char* tool : {"xorriso-iso9660", "bsdtar-iso9660", "iso-read"}) {
        std::multiset<ImageBytes> found;
        for (const auto& [path, bytes] : extracted.at(tool))
            found.insert(bytes);
        EXPECT_EQ(found, contents) << tool << " by ISO 9660 names";
    }
}

} // namespace Qvt::test
