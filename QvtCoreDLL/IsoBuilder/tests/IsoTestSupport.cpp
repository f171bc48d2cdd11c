/*
 * Converts test names between UTF-8 and the code page 936 bytes that the builder stores in its
 * tree, so that tests can find and list a finished tree's contents in UTF-8. Each helper walks one
 * linked list: `firstChild`/`next` for subdirectories, `entries`/`next` for entries, and
 * `jolietEntries`/`jolietNext` for Joliet order. A failed conversion becomes a test failure
 * through EXPECT_TRUE, and the helper still goes on with the string it has.
 */
#include "QvtCoreDLL/IsoBuilder/tests/IsoTestSupport.h"

#include "Platform/Text/Cp936.h"

namespace Qvt::test {
namespace {

// The reverse of Cp936, used for names read back out of the tree. Only the listing helpers below
// need it.
std::string Utf8(std::string_view cp936)
{
    std::string utf8;
    EXPECT_TRUE(Text::Utf8FromCp936(cp936, utf8).IsntError());
    return utf8;
}

} // namespace

std::string Cp936(const std::string& utf8)
{
    std::string bytes;
    EXPECT_TRUE(Text::Cp936FromUtf8(utf8, bytes).IsntError()) << utf8;
    return bytes;
}

IsoDirectory* IsoChild(const IsoDirectory* directory, const std::string& name)
{
    // The name is converted once, before the walk, so that each step is a plain byte comparison
    // with the stored name. The first match in list order wins.
    const std::string bytes = Cp936(name);
    for (IsoDirectory* child = directory->firstChild; child != nullptr; child = child->next) {
        if (child->Name() == bytes)
            return child;
    }
    return nullptr;
}

IsoDirEntry* IsoEntry(const IsoDirectory* directory, const std::string& name)
{
    const std::string bytes = Cp936(name);
    for (IsoDirEntry* entry = directory->entries; entry != nullptr; entry = entry->next) {
        if (entry->Name() == bytes)
            return entry;
    }
    return nullptr;
}

std::vector<std::string> IsoIdentifiers(const IsoDirectory* directory)
{
    std::vector<std::string> identifiers;
    for (const IsoDirEntry* entry = directory->entries; entry != nullptr; entry = entry->next)
        identifiers.push_back(entry->IsDotOrDotDot() ? std::string(entry->Name()) : entry->record.identifier);
    return identifiers;
}

std::vector<std::string> IsoNames(const IsoDirectory* directory)
{
    std::vector<std::string> names;
    for (const IsoDirEntry* entry = directory->entries; entry != nullptr; entry = entry->next)
        names.push_back(Utf8(entry->Name()));
    return names;
}

std::vector<std::string> IsoJolietNames(const IsoDirectory* directory)
{
    std::vector<std::string> names;
    for (const IsoDirEntry* entry = directory->jolietEntries; entry != nullptr; entry = entry->jolietNext)
        names.push_back(Utf8(entry->Name()));
    return names;
}

std::vector<std::string> IsoSubdirectoryNames(const IsoDirectory* directory)
{
    std::vector<std::string> names;
    for (const IsoDirectory* child = directory->firstChild; child != nullptr; child = child->next)
        names.push_back(Utf8(child->Name()));
    return names;
}

} // namespace Qvt::test
