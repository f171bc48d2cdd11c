#include "Shared/Image/tests/FatOracle.h"

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace Qvt::test {

namespace {

std::string Quote(const std::string& s)
{
    std::string out = "'";
    for (char c : s) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

uint32_t FatBits(const FatData& layout)
{
    switch (layout.fdType) {
    case eQvtFatKind_Fat12: return 12;
    case eQvtFatKind_Fat16: return 16;
    default: return 32;
    }
}

testing::AssertionResult Fail(const std::string& what, const CommandResult& r)
{
    return testing::AssertionFailure() << what << " (exit code " << r.exitCode << ")\n" << r.output;
}

// Every line fsck.fat prints for a sound volume of ours. The numbered
// groups of the first entries are what it derives.
const std::regex kFsckFatBits(R"(^\s*2 FATs, (\d+) bit entries$)");
const std::regex kFsckFatSize(R"(^\s*\d+ bytes per FAT \(= (\d+) sectors\)$)");
const std::regex kFsckDataStart(R"(^Data area starts at byte \d+ \(sector (\d+)\)$)");
const std::regex kFsckClusters(R"(^\s*(\d+) data clusters \(\d+ bytes\)$)");
const std::regex kFsckLabel(
    R"(^Label in boot sector is 'Qvtarken', but there is no volume label in root directory\.$)");
const std::regex kFsckQuietLines[] = {
    std::regex(R"(^fsck\.fat \S+ \(.*\)$)"),
    std::regex(R"(^Checking we can access the last sector of the filesystem$)"),
    std::regex(R"(^Boot sector contents:$)"),
    std::regex(R"(^System ID "Qvtarken"$)"),
    std::regex(R"(^Media byte 0xf8 \(hard disk\)$)"),
    std::regex(R"(^\s*512 bytes per logical sector$)"),
    std::regex(R"(^\s*\d+ bytes per cluster$)"),
    std::regex(R"(^\s*\d+ reserved sectors?$)"),
    std::regex(R"(^First FAT starts at byte \d+ \(sector \d+\)$)"),
    std::regex(R"(^Root directory starts at byte \d+ \(sector \d+\)$)"),
    std::regex(R"(^Root directory start at cluster 2 \(arbitrary size\)$)"),
    std::regex(R"(^\s*512 root directory entries$)"),
    std::regex(R"(^62 sectors/track, 255 heads$)"),
    std::regex(R"(^\s*0 hidden sectors$)"),
    std::regex(R"(^\s*\d+ sectors total$)"),
    std::regex(R"(^  Auto-removing label from boot sector\.$)"),
    std::regex(R"(^Checking for unused clusters\.$)"),
    std::regex(R"(^Checking free cluster summary\.$)"),
    std::regex(R"(^Leaving filesystem unchanged\.$)"),
    std::regex(R"(^.*: \d+ files, \d+/\d+ clusters$)"),
    std::regex(R"(^$)"),
};

} // namespace

CommandResult RunCommand(const std::string& command)
{
    CommandResult result;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr)
        return result;
    char buffer[4096];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
        result.output.append(buffer, got);
    const int status = ::pclose(pipe);
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

testing::AssertionResult FsckAccepts(const std::string& image, const FatData& layout)
{
    const CommandResult r = RunCommand("fsck.fat -n -v " + Quote(image));
    std::map<const std::regex*, uint64_t> derived;
    bool labelMessage = false;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        bool known = false;
        for (const std::regex* re : {&kFsckFatBits, &kFsckFatSize, &kFsckDataStart, &kFsckClusters}) {
            if (std::regex_match(line, m, *re)) {
                derived[re] = std::stoull(m[1]);
                known = true;
            }
        }
        if (std::regex_match(line, kFsckLabel))
            known = labelMessage = true;
        for (const std::regex& re : kFsckQuietLines)
            known = known || std::regex_match(line, re);
        if (!known)
            return Fail("fsck.fat printed \"" + line + "\"", r);
    }
    if (r.exitCode != 0 && !(r.exitCode == 1 && labelMessage))
        return Fail("fsck.fat failed", r);

    const std::pair<const std::regex*, uint64_t> expected[] = {
        {&kFsckFatBits, FatBits(layout)},
        {&kFsckFatSize, layout.fdFatSize},
        {&kFsckDataStart, layout.fdSystemSectors},
        {&kFsckClusters, layout.fdClusterCount},
    };
    const char* const names[] = {"FAT entry bits", "sectors per FAT", "data start", "data clusters"};
    for (size_t i = 0; i < std::size(expected); ++i) {
        auto found = derived.find(expected[i].first);
        if (found == derived.end() || found->second != expected[i].second) {
            std::ostringstream what;
            what << "fsck.fat derives " << names[i] << " "
                 << (found == derived.end() ? std::string("(none)") : std::to_string(found->second))
                 << ", the layout says " << expected[i].second;
            return Fail(what.str(), r);
        }
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult BlkidAccepts(const std::string& image, const FatData& layout, uint32_t serial)
{
    const CommandResult r = RunCommand("blkid -p -o export " + Quote(image));
    if (r.exitCode != 0)
        return Fail("blkid failed", r);
    std::map<std::string, std::string> tags;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        const size_t eq = line.find('=');
        if (eq != std::string::npos)
            tags[line.substr(0, eq)] = line.substr(eq + 1);
    }
    char uuid[10];
    std::snprintf(uuid, sizeof uuid, "%04X-%04X", serial >> 16, serial & 0xFFFF);
    const std::string version = "FAT" + std::to_string(FatBits(layout));
    if (tags["TYPE"] != "vfat" || tags["VERSION"] != version || tags["UUID"] != uuid)
        return Fail("blkid: expected TYPE=vfat VERSION=" + version + " UUID=" + uuid, r);
    return testing::AssertionSuccess();
}

testing::AssertionResult MtoolsRoundTrip(const std::string& image, const FatData& layout)
{
    // Text of 40000 bytes: several clusters at every cluster size we write.
    std::string content;
    for (int i = 0; content.size() < 40000; ++i)
        content += "line " + std::to_string(i) + " of a file that spans clusters\n";
    content.resize(40000);
    const std::string host = image + ".txt";
    std::ofstream(host, std::ios::binary) << content;

    const std::string i = " -i " + Quote(image) + " ";
    const char* const steps[] = {"mmd", "mcopy", "mtype", "mdir", "minfo"};
    const std::string commands[] = {
        "mmd" + i + "::/FOLDER",
        "mcopy" + i + Quote(host) + " ::/FOLDER/FILE.TXT",
        "mtype" + i + "::/FOLDER/FILE.TXT",
        "mdir" + i + "::/FOLDER",
        "minfo" + i + "::",
    };
    for (size_t s = 0; s < std::size(commands); ++s) {
        const CommandResult r = RunCommand(commands[s]);
        if (r.exitCode != 0)
            return Fail(std::string(steps[s]) + " failed", r);
        if (s == 2 && r.output != content)
            return Fail("mtype gave back other bytes than mcopy stored", r);
        if (s == 3 && r.output.find("FILE     TXT     40000") == std::string::npos)
            return Fail("mdir does not list the file", r);
    }
    std::filesystem::remove(host);
    return FsckAccepts(image, layout);
}

testing::AssertionResult OraclesAccept(const std::string& image, const FatData& layout, uint32_t serial)
{
    testing::AssertionResult result = FsckAccepts(image, layout);
    if (result)
        result = BlkidAccepts(image, layout, serial);
    if (result)
        result = MtoolsRoundTrip(image, layout);
    return result;
}

} // namespace Qvt::test
