/*
 * Runs external FAT tools on a formatted image and turns their verdicts into gtest assertion
 * results. FsckAccepts demands that fsck.fat print only lines it knows and that the four values it
 * derives agree with the FatData. BlkidAccepts checks the type, the FAT version and the serial
 * shown as a UUID. MtoolsRoundTrip writes, reads back and lists a file, then runs fsck again.
 * OraclesAccept chains the three and returns the first failure, with mtools last because it
 * changes the image.
 */
#include "Shared/Image/tests/FatOracle.h"

#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>

namespace Qvt::test {

namespace {

std::string Quote(const std::string& s)
{
    // Wraps the text in single quotes for the shell; each embedded quote becomes '\'' (close,
    // escaped quote, reopen), so a'b becomes 'a'\''b'.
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
    // Any type other than FAT12 or FAT16 counts as 32 bits.
    default: return 32;
    }
}

testing::AssertionResult Fail(const std::string& what, const CommandResult& r)
{
    return testing::AssertionFailure() << what << " (exit code " << r.exitCode << ")\n" << r.output;
}

// Matches `line`, leading blanks ignored, against `pattern`: '#' stands for
// a number, '@' for the number that goes to *value, '*' for any text.
bool MatchFrom(std::string_view line, std::string_view pattern, uint64_t* value)
{
    // An empty pattern matches only an empty rest, so every pattern must cover the whole line.
    if (pattern.empty())
        return line.empty();
    const char p = pattern.front();
    if (p == '#' || p == '@') {
        // Digits are taken greedily with no backtracking, so a literal digit right after '#' or
        // '@' can never match.
        size_t digits = 0;
        while (digits < line.size() && std::isdigit(static_cast<unsigned char>(line[digits])))
            ++digits;
        if (digits == 0)
            return false;
        if (p == '@')
            *value = std::stoull(std::string(line.substr(0, digits)));
        return MatchFrom(line.substr(digits), pattern.substr(1), value);
    }
    if (p == '*') {
        // Tries every split, shortest skip first, up to and including skipping the whole rest.
        for (size_t skip = 0; skip <= line.size(); ++skip) {
            if (MatchFrom(line.substr(skip), pattern.substr(1), value))
                return true;
        }
        return false;
    }
    return !line.empty() && line.front() == p && MatchFrom(line.substr(1), pattern.substr(1), value);
}

// The null default is usable only with patterns that have no '@', like the label and quiet lines.
bool Match(std::string_view line, std::string_view pattern, uint64_t* value = nullptr)
{
    // Only leading spaces are dropped; any trailing blanks must appear in the pattern.
    while (!line.empty() && line.front() == ' ')
        line.remove_prefix(1);
    return MatchFrom(line, pattern, value);
}

// What fsck.fat derives from the boot sector.
struct Derived {
    const char* name;
    const char* pattern;
};
// Order matters: FsckAccepts compares these by index with its own list of layout values.
constexpr Derived kFsckDerived[] = {
    {"FAT entry bits", "2 FATs, @ bit entries"},
    {"sectors per FAT", "# bytes per FAT (= @ sectors)"},
    {"data start", "Data area starts at byte # (sector @)"},
    {"data clusters", "@ data clusters (# bytes)"},
};

// Printed when the boot sector carries a label but the root directory has none; only its presence
// lets fsck.fat's exit code 1 pass.
constexpr const char* kFsckLabel =
    "Label in boot sector is 'Qvtarken', but there is no volume label in root directory.";

// Every other line fsck.fat prints for a sound volume of ours.
constexpr const char* kFsckQuietLines[] = {
    "fsck.fat * (*)",
    "Checking we can access the last sector of the filesystem",
    "Boot sector contents:",
    "System ID \"Qvtarken\"",
    "Media byte 0xf8 (hard disk)",
    "512 bytes per logical sector",
    "# bytes per cluster",
    "# reserved sector",
    "# reserved sectors",
    "First FAT starts at byte # (sector #)",
    "Root directory starts at byte # (sector #)",
    "Root directory start at cluster 2 (arbitrary size)",
    "512 root directory entries",
    "62 sectors/track, 255 heads",
    "0 hidden sectors",
    "# sectors total",
    "Auto-removing label from boot sector.",
    "Checking for unused clusters.",
    "Checking free cluster summary.",
    "Leaving filesystem unchanged.",
    "*: # files, #/# clusters",
    "",
};

} // namespace

testing::AssertionResult FsckAccepts(const std::string& image, const FatData& layout)
{
    // -n keeps fsck.fat from changing the image, and -v makes it print the boot sector values
    // matched below.
    const CommandResult r = RunCommand("fsck.fat -n -v " + Quote(image));
    std::map<std::string, uint64_t> derived;
    bool labelMessage = false;
    std::istringstream lines(r.output);
    for (std::string line; std::getline(lines, line);) {
        bool known = false;
        for (const Derived& d : kFsckDerived) {
            uint64_t value = 0;
            if (Match(line, d.pattern, &value)) {
                derived[d.name] = value;
                known = true;
            }
        }
        if (Match(line, kFsckLabel))
            known = labelMessage = true;
        // Because patterns match whole lines, the quiet list needs both "# reserved sector" and "#
        // reserved sectors", for 1 and for 32 reserved sectors.
        for (const char* quiet : kFsckQuietLines)
            known = known || Match(line, quiet);
        if (!known)
            return Fail("fsck.fat printed \"" + line + "\"", r);
    }
    if (r.exitCode != 0 && !(r.exitCode == 1 && labelMessage))
        return Fail("fsck.fat failed", r);

    // Same order as kFsckDerived: entry bits, FAT sectors, the data start sector (which equals the
    // system sectors) and the cluster count.
    const uint64_t ours[] = {FatBits(layout), layout.fdFatSize, layout.fdSystemSectors, layout.fdClusterCount};
    for (size_t i = 0; i < std::size(kFsckDerived); ++i) {
        const auto found = derived.find(kFsckDerived[i].name);
        if (found == derived.end() || found->second != ours[i]) {
            std::ostringstream what;
            what << "fsck.fat derives " << kFsckDerived[i].name << " "
                 << (found == derived.end() ? std::string("(none)") : std::to_string(found->second))
                 << ", the layout says " << ours[i];
            return Fail(what.str(), r);
        }
    }
    return testing::AssertionSuccess();
}

testing::AssertionResult BlkidAccepts(const std::string& image, const FatData& layout, uint32_t serial)
{
    // -p probes the image directly, and -o export prints one KEY=value line per tag.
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
    // High 16 bits then low, in upper-case hex: serial 0xC0DE1234 gives "C0DE-1234", nine
    // characters plus the terminator.
    std::snprintf(uuid, sizeof uuid, "%04X-%04X", serial >> 16, serial & 0xFFFF);
    const std::string version = "FAT" + std::to_string(FatBits(layout));
    // operator[] yields an empty string for a missing tag, so an absent tag fails the check.
    if (tags["TYPE"] != "vfat" || tags["VERSION"] != version || tags["UUID"] != uuid)
        return Fail("blkid: expected TYPE=vfat VERSION=" + version + " UUID=" + uuid, r);
    return testing::AssertionSuccess();
}

testing::AssertionResult MtoolsRoundTrip(const std::string& image, const FatData& layout)
{
    // Text of 40000 bytes: several clusters at every cluster size we write.
    std::string content;
    // At 8 sectors per cluster (4096 bytes), 40000 bytes span 10 clusters; at one sector per
    // cluster they span 79.
    for (int i = 0; content.size() < 40000; ++i)
        content += "line " + std::to_string(i) + " of a file that spans clusters\n";
    content.resize(40000);
    const std::string host = image + ".txt";
    std::ofstream(host, std::ios::binary) << content;

    const std::string i = " -i " + Quote(image) + " ";
    // Parallel to commands and used only to name the failing step.
    const char* const steps[] = {"mmd", "mcopy", "mtype", "mdir", "minfo"};
    const std::string commands[] = {
        "mmd" + i + "::/FOLDER",
        "mcopy" + i + Quote(host) + " ::/FOLDER/FILE.TXT",
        "mtype" + i + "::/FOLDER/FILE.TXT",
        "mdir" + i + "::/FOLDER",
        "minfo" + i + "::",
    };
    // The steps depend on their order: the folder must exist before mcopy, and mtype reads back
    // what mcopy stored.
    for (size_t s = 0; s < std::size(commands); ++s) {
        const CommandResult r = RunCommand(commands[s]);
        if (r.exitCode != 0)
            return Fail(std::string(steps[s]) + " failed", r);
        // mtype's output must equal the stored content byte for byte.
        if (s == 2 && r.output != content)
            return Fail("mtype gave back other bytes than mcopy stored", r);
        if (s == 3 && r.output.find("FILE     TXT     40000") == std::string::npos)
            return Fail("mdir does not list the file", r);
    }
    std::filesystem::remove(host);
    // A volume that mtools has written must still satisfy fsck.fat with the same derived values.
    return FsckAccepts(image, layout);
}

testing::AssertionResult OraclesAccept(const std::string& image, const FatData& layout, uint32_t serial)
{
    testing::AssertionResult result = FsckAccepts(image, layout);
    // Each later oracle runs only if every earlier one passed.
    if (result)
        result = BlkidAccepts(image, layout, serial);
    if (result)
        result = MtoolsRoundTrip(image, layout);
    return result;
}

} // namespace Qvt::test
