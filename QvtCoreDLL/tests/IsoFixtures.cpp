/*
 * Builds ISO test images and reads them back with external tools. Commands go through RunShell
 * with each argument wrapped by Quoted. MakeCookedIso writes a small folder tree and has xorriso
 * turn it into a 2048-byte-sector image, WrapRaw rewraps those sectors as 2352-byte raw sectors,
 * and MakeSparseImage grows a head into a large sparse file. ReadWithCdInfo, IsoSizeSectors and
 * IsoInfoFiles parse what the tools print. Failures surface as gtest expectations or assertions,
 * not return codes, except for MakeSparseImage's result.
 */
#include "QvtCoreDLL/tests/IsoFixtures.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace Qvt::test {

// stderr is discarded. Output is read in 4096-byte chunks until end of file. status gets pclose's
// wait status, which is 0 only for a clean exit 0, or -1 when popen fails, with empty output.
std::string RunShell(const std::string& command, int& status)
{
    std::string output;
    std::FILE* pipe = ::popen((command + " 2>/dev/null").c_str(), "r");
    if (pipe == nullptr) {
        status = -1;
        return output;
    }
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        output.append(buffer, n);
    status = ::pclose(pipe);
    return output;
}

// Wraps text in single quotes for the shell; an embedded quote becomes '\'' (close, escaped quote,
// reopen), so "it's" becomes 'it'\''s'.
std::string Quoted(const std::string& text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

// notes.txt's 5000 bytes span three 2048-byte sectors, so the image has a file longer than one
// sector. The ASSERT returns from this helper only.
void MakeCookedIso(const std::string& workFolder, const std::string& imagePath)
{
    const std::filesystem::path source = std::filesystem::path(workFolder) / "iso-source";
    std::filesystem::create_directories(source / "docs");
    std::ofstream(source / "readme.txt") << "An image for the analyst.\n";
    std::ofstream(source / "docs" / "notes.txt") << std::string(5000, 'n');
    std::ofstream(source / "docs" / "table.csv") << "a,b\n1,2\n";
    int status = -1;
    RunShell("xorriso -as mkisofs -quiet -V ANALYST -o " + Quoted(imagePath) + " " + Quoted(source.string()), status);
    ASSERT_EQ(status, 0) << "xorriso failed";
}

namespace {

// Packs a decimal value below 100 into two BCD digits, e.g. 42 gives 4*16+2 = 0x42.
uint8_t Bcd(uint32_t value)
{
    return static_cast<uint8_t>(value / 10 * 16 + value % 10);
}

} // namespace

// A trailing partial sector of cooked is dropped by the loop condition. Each raw sector is padded
// with zeros to 2352 bytes: after 16 header bytes and 2048 data bytes in mode 1 (288 zeros), or
// after 24 bytes and the data in mode 2 (280 zeros).
IsoBytes WrapRaw(const IsoBytes& cooked, ERawForm form)
{
    static const uint8_t sync[12] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    IsoBytes raw;
    raw.reserve(cooked.size() / kCookedSector * kRawSector);
    for (size_t at = 0; at + kCookedSector <= cooked.size(); at += kCookedSector) {
        const size_t start = raw.size();
        raw.insert(raw.end(), std::begin(sync), std::end(sync));
        // Addresses start 150 frames in, at 75 frames a second and 60 seconds a minute. Sector 0
        // gives 150 frames, i.e. 00:02:00, written as bytes 0x00 0x02 0x00; sector 75 gives 225
        // frames, i.e. 00:03:00.
        const uint32_t frames = static_cast<uint32_t>(at / kCookedSector) + 150;
        raw.push_back(Bcd(frames / 4500));
        raw.push_back(Bcd(frames / 75 % 60));
        raw.push_back(Bcd(frames % 75));
        raw.push_back(form == ERawForm::Mode1 ? 1 : 2);
        // Sub-header: file number, channel, submode (0x08 data, 0x20 form
        // 2), coding; twice.
        const uint8_t submode = form == ERawForm::Form2 ? 0x28 : 0x08;
        if (form != ERawForm::Mode1) {
            const uint8_t first[4] = {0, 0, submode, 0};
            // For DifferingSubHeaders only the second copy's file number is 1, so the two copies
            // disagree in exactly one byte.
            const uint8_t second[4] = {static_cast<uint8_t>(form == ERawForm::DifferingSubHeaders ? 1 : 0), 0,
                                       submode, 0};
            raw.insert(raw.end(), std::begin(first), std::end(first));
            raw.insert(raw.end(), std::begin(second), std::end(second));
        }
        raw.insert(raw.end(), cooked.begin() + static_cast<std::ptrdiff_t>(at),
                   cooked.begin() + static_cast<std::ptrdiff_t>(at + kCookedSector));
        raw.resize(start + kRawSector, 0);
    }
    return raw;
}

bool MakeSparseImage(const std::string& path, const IsoBytes& head, uint64_t sectorCount, uint32_t sectorSize)
{
    WriteHostBytes(path, head);
    // Extending with truncate leaves the space after head as a hole. It fails, and the result is
    // false, when the file system refuses the size.
    return ::truncate(path.c_str(), static_cast<off_t>(sectorCount * sectorSize)) == 0;
}

IsoBytes ReadHostFile(const std::string& path)
{
    // An unopenable file is reported as a failed expectation and yields an empty vector.
    std::ifstream in(path, std::ios::binary);
    EXPECT_TRUE(in.good()) << path;
    return IsoBytes(std::istreambuf_iterator<char>(in), {});
}

void WriteHostBytes(const std::string& path, const IsoBytes& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

SCdInfo ReadWithCdInfo(const std::string& imagePath, const std::string& trackType)
{
    // cd-info reads the sectors from the file named as the cue sheet with
    // ".bin", whatever the sheet's FILE line says: a link of that name.
    const std::filesystem::path folder = std::filesystem::path(imagePath).parent_path();
    const std::filesystem::path bin = folder / "cd-info.bin";
    const std::string cue = (folder / "cd-info.cue").string();
    // create_hard_link fails when the name exists, so a link from an earlier call is removed
    // first. A hard link needs the image and the folder on the same file system.
    std::filesystem::remove(bin);
    std::filesystem::create_hard_link(imagePath, bin);
    std::ofstream(cue) << "FILE \"cd-info.bin\" BINARY\n  TRACK 01 " << trackType << "\n    INDEX 01 00:00:00\n";
    int status = -1;
    const std::string output =
        RunShell("cd-info --no-header --no-device-info --cue-file " + Quoted(cue), status);
    EXPECT_EQ(status, 0) << "cd-info failed on " << cue;

    SCdInfo info;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        // "  1: 00:02:00  000000 data ..." and "ISO 9660: 187 blocks, ..."
        unsigned track = 0, minute = 0, second = 0, frame = 0, lsn = 0, blocks = 0;
        char text[32];
        // Track lines carry five numbers; they are rebuilt in a fixed form, so "  1: 00:02:00
        // 000000 data" becomes "1: 00:02:00 0" whatever spacing cd-info used.
        if (std::sscanf(line.c_str(), " %u: %u:%u:%u %u", &track, &minute, &second, &frame, &lsn) == 5) {
            std::snprintf(text, sizeof text, "%u: %02u:%02u:%02u %u", track, minute, second, frame, lsn);
            info.tracks.push_back(text);
        } else if (std::sscanf(line.c_str(), "ISO 9660: %u blocks", &blocks) == 1) {
            info.isoBlocks = blocks;
        }
    }
    return info;
}

uint32_t IsoSizeSectors(const std::string& imagePath)
{
    int status = -1;
    const std::string output = RunShell("isosize -x " + Quoted(imagePath), status);
    EXPECT_EQ(status, 0) << "isosize failed";
    unsigned count = 0;
    // count stays 0 when isosize prints no "sector count:" text.
    const size_t at = output.find("sector count:");
    if (at != std::string::npos)
        std::sscanf(output.c_str() + at, "sector count: %u", &count);
    return count;
}

std::vector<std::string> IsoInfoFiles(const std::string& imagePath)
{
    int status = -1;
    const std::string output = RunShell("iso-info --no-header -f -i " + Quoted(imagePath), status);
    EXPECT_EQ(status, 0) << "iso-info failed";
    // "     size /path" after a header that ends in a line of underscores.
    std::vector<std::string> files;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        unsigned long long size = 0;
        int name = 0;
        // %n records where the text after the size and its spaces begins; only lines continuing
        // with '/' are file entries, which drops the header and its underscore line.
        if (std::sscanf(line.c_str(), " %llu %n", &size, &name) == 1 && line[static_cast<size_t>(name)] == '/')
            files.push_back(line.substr(static_cast<size_t>(name)));
    }
    return files;
}

size_t OpenDescriptorCount()
{
    size_t count = 0;
    // The descriptor opendir itself uses appears in the listing and is counted too, so every call
    // includes it; only "." and ".." are skipped.
    if (DIR* fds = ::opendir("/proc/self/fd")) {
        while (const dirent* entry = ::readdir(fds))
            count += entry->d_name[0] != '.';
        ::closedir(fds);
    }
    return count;
}

} // namespace Qvt::test
