// What the FAT tests share: volumes made by mkfs.fat and by our own
// formatter's layout, a volume in memory that can be cut after N writes,
// and the outside judges of what the library wrote: fsck.fat and mtools
// (reading short names as code page 936).
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "Platform/FileSystem/Fat/FatFileSystem.h"
#include "Platform/FileSystem/Fat/tests/FsckCopy.h"
#include "Shared/Image/FatLayout.h"
#include "TestSupport/ShellCommand.h"
#include "TestSupport/TestSupport.h"

namespace Qvt::test::fat {

inline std::string Quote(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    }
    return out + "'";
}

inline std::string TestPath(const std::string& name)
{
    return StateRootPath() + "/" + name;
}

// How a volume is made: by mkfs.fat with a FAT size, cluster and sector
// size, or by our formatter's layout for a formatter kind.
struct SVolumeSpec {
    const char* name;
    int fatBits;              // 12, 16, 32; 0: our formatter
    uint32_t kib;             // size
    uint32_t clusterSectors;  // mkfs.fat -s
    uint32_t sectorBytes;     // mkfs.fat -S
    uint8_t formatterKind;    // our formatter's kind
};

inline testing::AssertionResult MakeVolume(const std::string& path, const SVolumeSpec& spec)
{
    std::filesystem::remove(path);
    if (spec.fatBits != 0) {
        const CommandResult r = RunCommand("mkfs.fat -C -F " + std::to_string(spec.fatBits) + " -s " +
                                           std::to_string(spec.clusterSectors) + " -S " +
                                           std::to_string(spec.sectorBytes) + " " + Quote(path) + " " +
                                           std::to_string(spec.kib));
        if (r.exitCode != 0) {
            return testing::AssertionFailure() << "mkfs.fat failed:\n" << r.output;
        }
        return testing::AssertionSuccess();
    }
    // Our formatter's sectors, over a file of zeros as the creator leaves it.
    const uint64_t sectors = uint64_t(spec.kib) * 2;
    FatData layout;
    if (!ChooseFatLayout(spec.formatterKind, sectors, layout)) {
        return testing::AssertionFailure() << "no layout for " << spec.name;
    }
    std::fstream f(path, std::ios::binary | std::ios::out | std::ios::trunc);
    f.seekp(std::streamoff(sectors * kFatSectorSize - 1));
    f.put('\0');
    const auto put = [&](uint64_t sector, const FatSector& data) {
        f.seekp(std::streamoff(sector * kFatSectorSize));
        f.write(reinterpret_cast<const char*>(data.data()), kFatSectorSize);
    };
    const FatSector boot = BuildBootSector(layout, 0x1234ABCD);
    put(0, boot);
    if (layout.fdType == eQvtFatKind_Fat32) {
        put(kFat32FsInfoSector, BuildFsInfoSector(layout));
        put(kFat32BackupBootSector, boot);
        put(kFat32BackupBootSector + kFat32FsInfoSector, BuildFsInfoSector(layout));
    }
    for (uint32_t i = 0; i < layout.fdFatCount; ++i) {
        put(layout.fdReservedSectors + uint64_t(i) * layout.fdFatSize, BuildFirstFatSector(layout));
    }
    return f.good() ? testing::AssertionSuccess() : testing::AssertionFailure() << "cannot write " << path;
}

inline std::unique_ptr<Fs::IFileSystem> MountImage(const std::string& path, int& error, bool readOnly = false)
{
    std::shared_ptr<Fs::IVolume> volume(Fs::OpenImageFileVolume(path, 512, readOnly, error));
    if (!volume) {
        return nullptr;
    }
    return Fs::OpenFatFileSystem(volume, readOnly, error);
}

// The environment mtools runs in: no geometry check, code page 936 for
// short names, UTF-8 for long ones.
inline std::string Mtools(const std::string& command)
{
    const std::string rc = TestPath("mtoolsrc");
    if (!std::filesystem::exists(rc)) {
        std::ofstream(rc) << "mtools_skip_check=1\ndefault_codepage=936\n";
    }
    return "MTOOLS_SKIP_CHECK=1 MTOOLSRC=" + Quote(rc) + " LC_ALL=C.UTF-8 " + command;
}

// fsck.fat -n: clean, except for the complaints `allowed` names
// (substrings of an indented line fsck.fat writes, or of the line it stands
// under), which a cut may leave. The label our formatter keeps in the boot
// sector only is never the library's fault. Short names whose code page 936
// trail byte is 0x5C, which fsck.fat misreads as a backslash, are judged on
// a copy without them (FsckCopy.h).
inline testing::AssertionResult FsckAccepts(const std::string& image, const std::vector<std::string>& allowed = {})
{
    const CommandResult r = RunCommand("fsck.fat -n " + Quote(FsckCopy(image)));
    std::vector<std::string> tolerated = allowed;
    tolerated.push_back("there is no label in the root directory");
    tolerated.push_back("Auto-removing label from boot sector");
    std::string header; // the line a complaint stands under
    size_t at = 0;
    while (at < r.output.size()) {
        size_t end = r.output.find('\n', at);
        if (end == std::string::npos) {
            end = r.output.size();
        }
        const std::string line = r.output.substr(at, end - at);
        at = end + 1;
        if (line.rfind("  ", 0) != 0) {
            header = line; // a path, a finding, the banner, the summary
            continue;
        }
        bool ok = false;
        for (const std::string& t : tolerated) {
            ok = ok || line.find(t) != std::string::npos || header.find(t) != std::string::npos;
        }
        if (!ok) {
            return testing::AssertionFailure() << "fsck.fat -n (exit " << r.exitCode << "):\n" << r.output;
        }
    }
    if (r.exitCode != 0 && r.exitCode != 1) {
        return testing::AssertionFailure() << "fsck.fat -n (exit " << r.exitCode << "):\n" << r.output;
    }
    return testing::AssertionSuccess();
}

// A file or folder the test expects on the volume, by its path.
struct SModelFile {
    bool folder = false;
    std::vector<uint8_t> data;
};
using Model = std::map<std::string, SModelFile>;

inline std::vector<uint8_t> ReadHostFile(const std::filesystem::path& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

// mcopy -s copies the whole volume out; every model file must be there
// byte for byte, and (when `exact`) nothing else.
inline testing::AssertionResult MtoolsTreeMatches(const std::string& image, const Model& model, bool exact = true)
{
    const std::string out = image + ".tree";
    std::filesystem::remove_all(out);
    std::filesystem::create_directories(out);
    const CommandResult r = RunCommand(Mtools("mcopy -s -n -m -i " + Quote(image) + " ::/ " + Quote(out)));
    if (r.exitCode != 0) {
        return testing::AssertionFailure() << "mcopy failed:\n" << r.output;
    }
    // mcopy puts the root's content into `out` itself. With code page 936
    // set, mtools 4.0.32 now and then ends a name it writes on the host with
    // '_'; the tests' names never end so, and the mark is taken off.
    std::map<std::string, bool> seen;
    std::map<std::string, std::string> hostPath;
    for (const auto& item : std::filesystem::recursive_directory_iterator(out)) {
        std::string rel;
        for (const auto& part : std::filesystem::relative(item.path(), out)) {
            std::string name = part.string();
            if (!name.empty() && name.back() == '_') {
                name.pop_back();
            }
            rel += "/" + name;
        }
        seen[rel] = item.is_directory();
        hostPath[rel] = item.path().string();
    }
    for (const auto& [path, file] : model) {
        auto found = seen.find(path);
        if (found == seen.end()) {
            std::string listing;
            for (const auto& [name, unused] : seen) {
                listing += name + "\n";
            }
            return testing::AssertionFailure() << "mtools does not find " << path << "\n" << r.output << listing;
        }
        if (found->second != file.folder) {
            return testing::AssertionFailure() << path << ": folder " << found->second << " for mtools";
        }
        if (!file.folder && ReadHostFile(hostPath[path]) != file.data) {
            return testing::AssertionFailure() << path << ": mtools reads other bytes ("
                                               << ReadHostFile(hostPath[path]).size() << " for " << file.data.size()
                                               << ")";
        }
        seen.erase(found);
    }
    if (exact && !seen.empty()) {
        return testing::AssertionFailure() << "mtools finds " << seen.begin()->first << " too";
    }
    std::filesystem::remove_all(out);
    return testing::AssertionSuccess();
}

// The model's files are there for mtools, byte for byte, among others.
inline testing::AssertionResult MtoolsFilesMatch(const std::string& image, const Model& files)
{
    return MtoolsTreeMatches(image, files, false);
}

// A volume in memory whose writes stop reaching it after `budget` writes,
// as at a power cut; the library is not told. -1: no cut. Runs handed over
// together land one write each: in the order given, or, with `shuffleRuns`,
// in an order drawn for each call (a volume may land them in any order),
// the same in every replay of a workload.
class CCutVolume final : public Fs::IVolume {
public:
    CCutVolume(std::vector<uint8_t> bytes, int64_t budget, bool shuffleRuns = false)
        : m_bytes(std::move(bytes)), m_budget(budget), m_shuffleRuns(shuffleRuns)
    {
    }

    uint32_t SectorSize() const override { return 512; }
    uint64_t SectorCount() const override { return m_bytes.size() / 512; }
    bool IsReadOnly() const override { return false; }
    int Read(uint64_t sector, uint32_t count, void* data) override
    {
        if (sector > SectorCount() || count > SectorCount() - sector) {
            return EINVAL;
        }
        std::memcpy(data, &m_bytes[sector * 512], size_t(count) * 512);
        return 0;
    }
    int Write(uint64_t sector, uint32_t count, const void* data) override
    {
        if (sector > SectorCount() || count > SectorCount() - sector) {
            return EINVAL;
        }
        ++m_writes;
        if (m_budget < 0 || m_writes <= m_budget) {
            std::memcpy(&m_bytes[sector * 512], data, size_t(count) * 512);
        }
        return 0;
    }
    int WriteRuns(std::span<const Fs::SSectorRun> runs) override
    {
        std::vector<size_t> order(runs.size());
        for (size_t i = 0; i < order.size(); ++i) {
            order[i] = i;
        }
        if (m_shuffleRuns) {
            std::mt19937 rng(uint32_t(m_runCalls) * 7919u + 18u);
            std::shuffle(order.begin(), order.end(), rng);
        }
        ++m_runCalls;
        for (size_t i : order) {
            const Fs::SSectorRun& run = runs[i];
            const int r = Write(run.sector, run.count, run.data);
            if (r != 0) {
                return r;
            }
        }
        return 0;
    }
    int Flush() override { return 0; }

    int64_t Writes() const { return m_writes; }
    int64_t RunCalls() const { return m_runCalls; }
    const std::vector<uint8_t>& Bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
    int64_t m_budget;
    bool m_shuffleRuns;
    int64_t m_writes = 0;
    int64_t m_runCalls = 0;
};

inline std::vector<uint8_t> Pattern(uint32_t seed, size_t length)
{
    std::vector<uint8_t> data(length);
    uint32_t x = seed * 2654435761u + 1;
    for (auto& b : data) {
        x = x * 1103515245u + 12345u;
        b = uint8_t(x >> 16);
    }
    return data;
}

} // namespace Qvt::test::fat
