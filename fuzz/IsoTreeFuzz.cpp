// Trees and names from the input through the ISO 9660 builder's tree and
// finishing passes. Every run ends in a refusal, or in directories whose ISO
// 9660 identifiers are distinct, ordered and made of allowed characters (at
// most 31, then ";1" for files), and whose Joliet names are distinct and
// ordered.
//
// Input: lines, each an operation and its text:
//   D path   a folder /s/path          F path   a file /s/path
//   X path   a FIFO /s/path            U path   /s/path cannot be read
//   A image|source   IsoAddPath(image, /s/source)
//   V text   the volume identifier
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <string_view>

#include "Platform/Ui/UiExceptions.h"
#include "QvtCoreDLL/IsoBuilder/ISOException.h"
#include "QvtCoreDLL/IsoBuilder/IsoBuilder.h"
#include "QvtCoreDLL/IsoBuilder/IsoJoliet.h"
#include "QvtCoreDLL/IsoBuilder/tests/IsoMemoryFileSource.h"

namespace {

using namespace Qvt;

void Require(bool condition)
{
    if (!condition)
        __builtin_trap();
}

bool AllowedIdentifierCharacter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '#' || c == '-' || c == '~' ||
           c == ' ' || c == '.' || c == 0x7F;
}

void CheckIsoDirectory(const IsoDirectory* directory)
{
    const IsoDirEntry* entry = directory->entries;
    // Each directory's ISO list must open with the "." record and then the ".." record; the loop
    // below checks only the entries after them.
    Require(entry != nullptr && entry->IsDot());
    entry = entry->next;
    Require(entry != nullptr && entry->IsDotDot());
    const IsoDirEntry* previous = nullptr;
    // The "." and ".." records are counted as 34 bytes each, which is 33 plus a one-byte
    // identifier under the record-length rule checked below.
    uint32_t size = 2 * 34;
    for (entry = entry->next; entry != nullptr; entry = entry->next) {
        const std::string_view identifier = entry->record.identifier;
        const std::string_view key = IsoIdentifierKey(entry->record.identifier);
        // The version is whatever follows the key: for "A.TXT;1" with key "A.TXT" it is ";1". A
        // directory has no version, and a file has ";1" and exactly one dot.
        const std::string_view version = identifier.substr(key.size());
        Require(!key.empty() && key.size() <= kIsoNameMax);
        for (char c : key)
            Require(AllowedIdentifierCharacter(c));
        const size_t dots = std::count(key.begin(), key.end(), '.');
        if (entry->IsRelocated()) // a directory's identifier on a plain record
            Require((version.empty() || version == ";1") && dots <= 1);
        else if (entry->IsDirectory())
            Require(version.empty() && dots <= 1);
        else
            Require(version == ";1" && dots == 1);
        Require(entry->record.identifierLength == identifier.size());
        // Records are padded to an even length: a 7-byte identifier gives 33 + 7 = 40, and an
        // 8-byte one gives 33 + 8 + 1 = 42.
        Require(entry->record.length == 33 + identifier.size() + (identifier.size() % 2 == 0));
        if (previous != nullptr)
            Require(IsoCompareIdentifiers(previous->record.identifier, entry->record.identifier) < 0);
        previous = entry;
        size += entry->record.length;
    }
    // The declared size may exceed the sum of the records, but it may not fall short of it.
    Require(directory->size >= size);
}

void CheckJolietDirectory(const IsoDirectory* directory)
{
    const IsoDirEntry* entry = directory->jolietEntries;
    Require(entry != nullptr && entry->IsDot());
    entry = entry->jolietNext;
    Require(entry != nullptr && entry->IsDotDot());
    std::set<std::string> identifiers;
    const IsoDirEntry* previous = nullptr;
    // The walk stops at the first entry hidden from Joliet, so only the visible run at the head of
    // the Joliet list is checked.
    for (entry = entry->jolietNext; entry != nullptr && !entry->IsHiddenFromJoliet(); entry = entry->jolietNext) {
        uint8_t bytes[2 * kIsoJolietNameMax];
        const size_t length = IsoJolietIdentifier(entry->Name(), bytes);
        Require(length > 0 && length <= sizeof(bytes) && entry->jolietRecordLength == 34 + length);
        // Distinctness is judged on the encoded Joliet bytes, because two names that encode alike
        // would still collide.
        Require(identifiers.insert(std::string(reinterpret_cast<char*>(bytes), length)).second);
        if (previous != nullptr)
            Require(IsoJolietCompareNames(previous->Name(), entry->Name()) <= 0);
        previous = entry;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    test::IsoMemoryFileSource files;
    // The clock and the local-time conversion are fixed, so timestamps do not vary between runs.
    IsoBuilderSeams seams{&files, [] { return int64_t{1700000000}; }, [](int64_t time, std::tm& local) {
                              local = IsoUtcTime(time);
                              return true;
                          }};
    IsoBuilder* builder = new IsoBuilder(seams);
    Require(builder != nullptr && builder->IsntError());

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    int lines = 0;
    try {
        // Empty lines also count toward the limit of 64, because continue still reaches the
        // increment. A trailing newline moves start past the end and stops the loop.
        for (size_t start = 0; start < input.size() && lines < 64; ++lines) {
            size_t end = input.find('\n', start);
            if (end == std::string_view::npos)
                end = input.size();
            const std::string_view line = input.substr(start, end - start);
            start = end + 1;
            if (line.empty())
                continue;
            // The line is non-empty here, so taking the substring from position 1 is in range. The
            // text may be empty, which gives the path "/s/".
            const std::string text(line.substr(1));
            const std::string path = "/s/" + text;
            switch (line[0]) {
            case 'D':
                // Folder and file attributes are scaled from the text length, so different names
                // get different values.
                files.AddFolder(path, static_cast<int64_t>(text.size()) * 1000003);
                break;
            case 'F':
                files.AddFile(path, text.size() * 977, static_cast<int64_t>(text.size()) * -7777777);
                break;
            case 'X':
                files.AddOther(path);
                break;
            case 'U': {
                IsoFileStatus status;
                // Only a path the source already knows is marked unreadable; an unknown path is
                // ignored.
                if (files.Status(path, status))
                    files.MakeUnreadable(path);
                break;
            }
            case 'V':
                builder->SetVolumeIdentifier(text);
                break;
            case 'A': {
                const size_t bar = text.find('|');
                // "a|b" gives AddPath("a", "/s/b"). Without a bar the whole text is the image path
                // and the source is "/s" itself.
                builder->AddPath(text.substr(0, bar), bar == std::string::npos ? "/s" : "/s/" + text.substr(bar + 1));
                break;
            }
            default:
                break;
            }
        }
        // The tree is finished inside the try block, so a refusal from the finishing pass also
        // ends the run quietly.
        builder->FinishTree();
    } catch (const Ui::Exception&) {
        delete builder;
        return 0;
    } catch (const ISOException&) {
        delete builder;
        return 0;
    }

    // Every directory gets the ISO check. The Joliet check runs only for a directory that Joliet
    // can see.
    IsoForEachDirectory(builder->Root(), [&](const IsoDirectory* directory) {
        CheckIsoDirectory(directory);
        if (!directory->IsHiddenFromJoliet())
            CheckJolietDirectory(directory);
    });
    delete builder;
    return 0;
}
