/*
 * Keeps one drive table for the whole process as an immutable vector behind a shared_ptr guarded
 * by a mutex. SetDriveMap builds and checks a fresh table, sorts it and swaps it in whole. Readers
 * copy the pointer under the lock and then read the table without it, so a later swap never
 * changes a snapshot already taken. A separate atomic function pointer supplies folders for
 * letters the table does not name.
 */
#include "Platform/Text/DriveMap.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>

#include "Platform/Text/PathSyntax.h"

namespace Qvt::Text {
namespace {

using CDriveTable = std::vector<SDriveMapping>;

// Made once, so that going back to it never allocates.
const std::shared_ptr<const CDriveTable>& DefaultTable()
{
    // A function-local static built on first use; ResetDriveMap installs this same pointer again,
    // so the reset allocates nothing.
    static const auto table = std::make_shared<const CDriveTable>(CDriveTable{{"Z:", "/"}});
    return table;
}

struct SProcessTable {
    std::mutex lock;
    std::shared_ptr<const CDriveTable> table = DefaultTable();
};

SProcessTable& ProcessTable()
{
    static SProcessTable table;
    return table;
}

void Install(std::shared_ptr<const CDriveTable> table)
{
    SProcessTable& process = ProcessTable();
    std::lock_guard guard(process.lock);
    // After the swap the parameter holds the old pointer, which is released when Install returns,
    // after the guard; snapshots still held by readers keep the old table alive.
    process.table.swap(table); // the old table dies outside the lock
}

// "D:" or "\\server\share" in the table's form, or empty when the root is
// neither.
std::string CanonicalRoot(std::string_view root)
{
    using namespace detail;
    if (root.size() == 2 && IsAsciiLetter(root[0]) && root[1] == ':')
        return {AsciiUpper(root[0]), ':'};
    // Example: "//srv/docs" gives server "srv" and share "docs" and comes back as "\\srv\docs";
    // "\\srv\docs\x" fails because the share "docs\x" holds a separator.
    if (root.size() < 2 || !IsWindowsSeparator(root[0]) || !IsWindowsSeparator(root[1]))
        return {};
    root.remove_prefix(2);
    const size_t separator = root.find_first_of("\\/");
    if (separator == std::string_view::npos)
        return {};
    const std::string_view server = root.substr(0, separator);
    const std::string_view share = root.substr(separator + 1);
    if (!IsValidWindowsName(server) || !IsValidWindowsName(share) || server == "." || server == "?")
        return {};
    return std::string("\\\\").append(server).append("\\").append(share);
}

bool IsLetterRoot(const std::string& root)
{
    // A canonical root is either "X:" or at least six characters such as "\\a\b", so length 2
    // alone marks a letter.
    return root.size() == 2;
}

} // namespace

CErrorState SetDriveMap(std::span<const SDriveMapping> mappings)
{
    const CErrorState invalid(eQvtError_InvalidArgument);
    try {
        CDriveTable table;
        for (const SDriveMapping& mapping : mappings) {
            SDriveMapping entry{CanonicalRoot(mapping.root), {}};
            // The emptiness test comes first so that indexing [0] is never done on an empty
            // folder.
            if (entry.root.empty() || mapping.hostFolder.empty() || mapping.hostFolder[0] != '/' ||
                mapping.hostFolder.find('\0') != std::string::npos)
                return invalid;
            for (const SDriveMapping& other : table) {
                // Share roots keep their case, so "\\A\b" and "\\a\B" are caught as the same root
                // here.
                if (detail::EqualIgnoringAsciiCase(other.root, entry.root))
                    return invalid;
            }
            // For example, "/srv/../data/" is kept as "/data".
            entry.hostFolder = detail::NormalHostPath(mapping.hostFolder);
            table.push_back(std::move(entry));
        }
        // Letters sort before shares and ascend among themselves; any two shares compare equal, so
        // stable_sort keeps them in the order given.
        std::stable_sort(table.begin(), table.end(), [](const SDriveMapping& a, const SDriveMapping& b) {
            if (IsLetterRoot(a.root) != IsLetterRoot(b.root))
                return IsLetterRoot(a.root);
            return IsLetterRoot(a.root) && a.root < b.root;
        });
        Install(std::make_shared<const CDriveTable>(std::move(table)));
    } catch (const std::exception&) {
        // Returning here, before Install, leaves the table in force unchanged.
        return CErrorState(eQvtError_OutOfMemory);
    }
    return {};
}

void ResetDriveMap()
{
    Install(DefaultTable());
}

std::shared_ptr<const std::vector<SDriveMapping>> DriveMapSnapshot()
{
    SProcessTable& process = ProcessTable();
    std::lock_guard guard(process.lock);
    return process.table;
}

bool IsDriveLetterMapped(char letter)
{
    // Table roots are stored upper-case, so plain == matches either case of the letter; the view
    // resolver is not consulted.
    const std::string root{detail::AsciiUpper(letter), ':'};
    const auto table = DriveMapSnapshot();
    return std::any_of(table->begin(), table->end(),
                       [&](const SDriveMapping& mapping) { return mapping.root == root; });
}

namespace {

// Atomic, so setting and reading the resolver need no lock.
std::atomic<DriveViewResolver> gDriveViewResolver{nullptr};

} // namespace

void SetDriveViewResolver(DriveViewResolver resolver)
{
    gDriveViewResolver.store(resolver);
}

bool ResolveDriveView(char letter, std::string& folder)
{
    const DriveViewResolver resolver = gDriveViewResolver.load();
    // With no resolver installed the answer is false and `folder` is left as it was.
    return resolver != nullptr && resolver(letter, folder);
}

} // namespace Qvt::Text
