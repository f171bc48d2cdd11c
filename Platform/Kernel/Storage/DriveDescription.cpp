/*
 * Parses the line-based text of a simulated drive's description into an SDriveDescription and
 * reports whether it places a drive and whether it is valid. Lines are split on newlines, cut at
 * '#', trimmed, and dispatched on their first word, with Trimmed, Word and Number taking each line
 * apart. A bad or repeated port or target ends parsing at once with nothing placed. Any other bad
 * line only records the first message while parsing goes on, so a placed drive can still be
 * invalid. After the last line, rules that span lines are checked: an image is named, some keys
 * belong to raw images only, a DVD is cooked, and the sessions fit the tracks.
 */
#include "Platform/Kernel/Storage/DriveDescription.h"

#include <charconv>
#include <optional>

namespace Nt::Host {
namespace {

// These are the limits the header promises: 64 KiB of text and 4096 bytes per line; targets lie
// below 32 and track numbers run from 1 to 99.
constexpr size_t kMaximumText = 64 * 1024;
constexpr size_t kMaximumLine = 4096;
constexpr uint32_t kTargets = 32;
constexpr size_t kMaximumTracks = 99;
constexpr size_t kMaximumReadErrors = 64;

std::string_view Trimmed(std::string_view text)
{
    // Spaces, tabs and carriage returns are stripped from both ends, so a CRLF line loses its CR;
    // a line holding only these becomes empty.
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string_view::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// The first word of `text`; `text` keeps the rest, trimmed.
std::string_view Word(std::string_view& text)
{
    const size_t end = text.find_first_of(" \t");
    const std::string_view word = text.substr(0, end);
    // With no space or tab, the whole text is the word and nothing remains; "2 audio 18000" gives
    // "2" and leaves "audio 18000".
    text = end == std::string_view::npos ? std::string_view() : Trimmed(text.substr(end));
    return word;
}

// A whole decimal number, or hexadecimal after "0x".
std::optional<uint32_t> Number(std::string_view text)
{
    int base = 10;
    // A bare "0x" has size 2, so it stays decimal and fails at the 'x'; "0x1F" gives 31.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The whole text must be consumed, so "12a" or "12 13" fails; from_chars into an unsigned
    // takes no sign, and a value above 4294967295 fails as out of range.
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Each session begins at a listed track, the first at the first track, and
// ends after the start of its own last track, before the next session.
bool SessionsFitTracks(const SDriveDescription& description)
{
    const std::vector<SDriveTrack>& tracks = description.tracks;
    const std::vector<SDriveSession>& sessions = description.sessions;
    // This is reached only when at least one session is listed; session 1 must open on the first
    // listed track.
    if (tracks.empty() || sessions.front().firstTrack != tracks.front().number)
        return false;
    for (size_t n = 0; n < sessions.size(); ++n) {
        // next is 0 for the last session, which then runs to the last track.
        const uint8_t next = n + 1 < sessions.size() ? sessions[n + 1].firstTrack : 0;
        const SDriveTrack* lastTrack = nullptr;
        bool begins = false;
        for (const SDriveTrack& track : tracks) {
            begins = begins || track.number == sessions[n].firstTrack;
            // Because tracks are in order, lastTrack ends as the highest-numbered track in
            // [firstTrack, next).
            if (track.number >= sessions[n].firstTrack && (next == 0 || track.number < next))
                lastTrack = &track;
            // The header's example fits: tracks 1 at 0 and 2 at 18000, sessions 1 1 11400 and 2 2
            // 40000; session 1's last track starts at 0 < 11400, track 2 starts at 18000 ≥ 11400,
            // and session 2's lead-out 40000 > 18000.
            if (track.number == next && track.start < sessions[n].leadOut)
                return false;
        }
        // Track numbers rise one at a time, so a next first track no higher than the last track's
        // number is listed.
        const bool nextListed = next == 0 || next <= tracks.back().number;
        if (!begins || !nextListed || lastTrack == nullptr || sessions[n].leadOut <= lastTrack->start)
            return false;
    }
    return true;
}

} // namespace

SDescriptionResult ParseDriveDescription(std::string_view text, SDriveDescription& description)
{
    // The output is reset so that nothing from an earlier parse survives a failed one.
    description = {};
    SDescriptionResult result;
    if (text.size() > kMaximumText) {
        result.error = "the description is longer than 64 KiB";
        return result;
    }
    bool port = false;
    bool target = false;
    bool format = false;
    std::string error;
    // Only the first message is kept; later lines are still parsed and may still fill fields.
    auto fail = [&](std::string why) {
        if (error.empty())
            error = std::move(why);
    };
    size_t lineNumber = 0;
    while (!text.empty()) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        // A trailing newline leaves the text empty and adds no line; an empty line between
        // newlines is counted and then skipped.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        ++lineNumber;
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        if (line.size() > kMaximumLine) {
            fail(where + "longer than 4096 bytes");
            continue;
        }
        // Everything from '#' on is a comment, even inside a path.
        line = Trimmed(line.substr(0, line.find('#')));
        if (line.empty())
            continue;
        const std::string_view key = Word(line);
        if (key == "port" || key == "target") {
            const std::optional<uint32_t> value = Number(line);
            const uint32_t limit = key == "port" ? 256 : kTargets;
            bool& seen = key == "port" ? port : target;
            // A port below 256 fits the uint8_t field; a bad or repeated port or target returns at
            // once with placed still false.
            if (!value || *value >= limit || seen) {
                result.error = where + "a bad or second " + std::string(key);
                return result; // the drive cannot be placed
            }
            (key == "port" ? description.port : description.target) = static_cast<uint8_t>(*value);
            seen = true;
        } else if (key == "image" || key == "subchannel" || key == "toc" || key == "log") {
            std::string& path = key == "image"        ? description.image
                                : key == "subchannel" ? description.subchannel
                                : key == "toc"        ? description.toc
                                                      : description.log;
            // Paths must be absolute and given once; the rest of the line, inner spaces included,
            // becomes the path.
            if (line.empty() || line.front() != '/' || !path.empty())
                fail(where + "a bad or second " + std::string(key) + " path");
            else
                path = line;
        } else if (key == "format") {
            if ((line != "iso" && line != "raw") || format)
                fail(where + "a bad or second format");
            description.raw = line == "raw";
            format = true;
        } else if (key == "alignment") {
            const std::optional<uint32_t> mask = Number(line);
            // A mask of low bits shares no bit with itself plus one: 0x3 & 0x4 is 0 and passes,
            // 0x5 & 0x6 is 4 and fails, and 0 passes; 0xFFFFFFFF wraps to 0 and is stopped by the
            // 0xFFFF bound.
            if (!mask || (*mask & (*mask + 1)) != 0 || *mask > 0xFFFF)
                fail(where + "the alignment is no mask of low bits");
            else
                description.alignmentMask = *mask;
        } else if (key == "dvd") {
            if (!line.empty() || description.dvd)
                fail(where + "a second dvd, or one with a value");
            description.dvd = true;
        } else if (key == "protection") {
            const std::optional<uint32_t> value = Number(line);
            if (!value || *value > 0xFF)
                fail(where + "the protection is no byte");
            else
                description.protection = static_cast<uint8_t>(*value);
        } else if (key == "readerror") {
            const std::optional<uint32_t> sector = Number(line);
            // Up to 64 sectors are kept, repeats included.
            if (!sector || description.readErrors.size() >= kMaximumReadErrors)
                fail(where + "a bad read error sector, or too many");
            else
                description.readErrors.push_back(*sector);
        } else if (key == "track") {
            const std::optional<uint32_t> number = Number(Word(line));
            const std::string_view kind = Word(line);
            const std::optional<uint32_t> start = Number(line);
            const SDriveTrack* last = description.tracks.empty() ? nullptr : &description.tracks.back();
            // A track line takes exactly three words, so anything after the start sector makes
            // Number fail; each number is one above the last, each start is strictly later, and
            // the first starts at sector 0.
            if (!number || *number == 0 || *number > kMaximumTracks || !start || (kind != "data" && kind != "audio") ||
                (last != nullptr && (*number != last->number + 1u || *start <= last->start)) ||
                (last == nullptr && *start != 0))
                fail(where + "a bad track (number, data or audio, first sector; in order from sector 0)");
            else
                description.tracks.push_back({static_cast<uint8_t>(*number), kind == "audio", *start});
        } else if (key == "session") {
            const std::optional<uint32_t> number = Number(Word(line));
            const std::optional<uint32_t> firstTrack = Number(Word(line));
            const std::optional<uint32_t> leadOut = Number(line);
            const SDriveSession* last = description.sessions.empty() ? nullptr : &description.sessions.back();
            // Sessions count up from 1 one at a time, and both first track and lead-out must rise
            // strictly.
            if (!number || !firstTrack || !leadOut || *number != (last != nullptr ? last->number + 1u : 1u) ||
                *firstTrack == 0 || *firstTrack > kMaximumTracks ||
                (last != nullptr && (*firstTrack <= last->firstTrack || *leadOut <= last->leadOut)))
                fail(where + "a bad session (number, first track, lead-out; in order from session 1)");
            else
                description.sessions.push_back(
                    {static_cast<uint8_t>(*number), static_cast<uint8_t>(*firstTrack), *leadOut});
        } else {
            fail(where + "an unknown key");
        }
    }
    if (!port || !target) {
        result.error = "the description names no port or no target";
        return result;
    }
    // From here the drive exists; any later problem only makes it invalid.
    result.placed = true;
    if (description.image.empty())
        fail("the description names no image");
    if (!description.raw &&
        (!description.subchannel.empty() || !description.tracks.empty() || !description.sessions.empty()))
        fail("a sub-channel file, tracks and sessions belong to raw images");
    if (description.raw && description.dvd)
        fail("a DVD holds cooked sectors");
    // The layout is checked only when sessions are listed; with none, one session covers the disc.
    if (!description.sessions.empty() && !SessionsFitTracks(description))
        fail("the sessions do not fit the tracks (session 1 from the first track, each session's first track "
             "listed, its lead-out after its last track's start and before the next session's first track)");
    // error holds the first message and is empty exactly when the description is valid.
    result.valid = error.empty();
    result.error = std::move(error);
    return result;
}

} // namespace Nt::Host
