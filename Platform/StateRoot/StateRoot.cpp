#include "Platform/StateRoot/StateRoot.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "Platform/Text/DriveMap.h"

namespace Qvt::Win32 {
namespace {

std::string HomeFolder()
{
    if (const char* home = std::getenv("HOME"); home && *home)
        return home;
    if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir)
        return entry->pw_dir;
    return "/";
}

// Creates every missing folder of `path`; the last one gets `mode`.
void MakeFolders(const std::string& path, mode_t mode)
{
    for (size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0755);
    ::mkdir(path.c_str(), mode);
}

// The folder of a lettered unit's drive view, "<root>/drives/<letter>",
// while its view has it mounted (a mount point: another device than the
// folder that holds it).
bool DriveViewFolder(char letter, std::string& folder)
{
    const std::string drives = StateRootName() + "/drives";
    const std::string path = drives + "/" + letter;
    struct stat view;
    struct stat holder;
    if (::stat(path.c_str(), &view) != 0 || !S_ISDIR(view.st_mode) || ::stat(drives.c_str(), &holder) != 0 ||
        view.st_dev == holder.st_dev)
        return false;
    folder = path;
    return true;
}

// Every program of the system reaches the units' folders by their letters.
[[maybe_unused]] const bool gDriveViewsMapped = (Text::SetDriveViewResolver(&DriveViewFolder), true);

} // namespace

std::string StateRootName()
{
    const char* configured = std::getenv("QVT_ROOT");
    std::string root = configured && *configured ? configured : HomeFolder() + "/.local/share/qvtarken";
    while (root.size() > 1 && root.back() == '/')
        root.pop_back();
    return root;
}

std::string StateRoot()
{
    std::string root = StateRootName();
    struct stat st;
    if (::stat(root.c_str(), &st) != 0)
        MakeFolders(root, 0700);
    return root;
}

} // namespace Qvt::Win32
