/*
 * Builds a service's systemd unit text and writes or removes it. ServiceUnitPlace picks the folder
 * and whether the unit is the system's or the user's. ServiceUnitText quotes the program's path
 * and the state root into ExecStart and Environment. InstallServiceUnit writes that text through a
 * temporary file and, for an automatic start, links it into the target's .wants folder.
 * UninstallServiceUnit removes the link first and then the unit.
 */
#include "Platform/Service/UnitFile.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "Platform/Service/ServiceApplication.h"
#include "Platform/StateRoot/StateRoot.h"

namespace Qvt::Service {
namespace {

bool HasControlCharacter(const std::string& text)
{
    // Any byte below 0x20, such as a newline, would end or break a line of the unit.
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20; });
}

// A word of a unit file in double quotes, "%" doubled (systemd's
// specifiers); with `escaped`, backslash and quote get a backslash. False
// for a control character, which no quoting carries.
bool Quoted(const std::string& text, bool escaped, std::string& quoted)
{
    if (HasControlCharacter(text))
        return false;
    quoted = "\"";
    // With escaped, the text a"b% becomes "a\"b%%": the quote gets a backslash and the percent
    // sign is doubled.
    for (const char c : text) {
        if (escaped && (c == '\\' || c == '"'))
            quoted += '\\';
        else if (c == '%')
            quoted += c;
        quoted += c;
    }
    quoted += '"';
    return true;
}

// ExecStart's program: systemd takes its name as it stands (no variables,
// no escapes) and refuses quotes, apostrophes and backslashes in it.
bool QuotedProgram(const std::string& path, std::string& quoted)
{
    // Quoted runs unescaped here, since nothing that would need escaping gets this far.
    return path.find_first_of("\"'\\") == std::string::npos && Quoted(path, false, quoted);
}

std::string Home()
{
    // Only an absolute HOME is taken; otherwise the effective user's password entry, or an empty
    // string when there is none.
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        return home;
    const passwd* entry = ::getpwuid(::geteuid());
    return entry != nullptr && entry->pw_dir != nullptr ? entry->pw_dir : "";
}

std::string Target(bool systemUnit)
{
    return systemUnit ? "multi-user.target" : "default.target";
}

std::string ProgramPath()
{
    char path[4096];
    // readlink ends the text with no zero byte, so the length it answers cuts the string; -1 or
    // nothing read gives an empty path.
    const ssize_t length = ::readlink("/proc/self/exe", path, sizeof path - 1);
    return length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string();
}

// Makes the folder and its parents as needed.
bool MakeFolders(const std::string& folder)
{
    // Trace for /a/b: the first find, from index 2, stops at index 2 and makes /a; the next finds
    // no slash, so substr takes all of /a/b and the loop ends after making it. EEXIST is accepted,
    // so folders that already exist pass.
    for (size_t slash = 1; slash != std::string::npos;) {
        slash = folder.find('/', slash + 1);
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0755) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

std::string SystemError(const std::string& what)
{
    return what + ": " + std::strerror(errno);
}

} // namespace

SUnitPlace ServiceUnitPlace()
{
    SUnitPlace place;
    place.system = ::geteuid() == 0;
    // Order: the QVT_SERVICE_UNIT_DIR override, then root's system folder, then an absolute
    // XDG_CONFIG_HOME, then the home folder; when none applies, folder stays empty.
    if (const char* folder = std::getenv("QVT_SERVICE_UNIT_DIR"); folder != nullptr && folder[0] != '\0') {
        place.folder = folder;
    } else if (place.system) {
        place.folder = "/etc/systemd/system";
    } else if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/') {
        place.folder = std::string(config) + "/systemd/user";
    } else if (const std::string home = Home(); !home.empty()) {
        place.folder = home + "/.config/systemd/user";
    }
    return place;
}

bool ServiceUnitText(const TService& service, const std::string& program, const std::string& stateRoot,
                     bool systemUnit, std::string& text)
{
    std::string quotedProgram;
    std::string environment;
    if (HasControlCharacter(service.DisplayName) || !QuotedProgram(program, quotedProgram) ||
        !Quoted("QVT_ROOT=" + stateRoot, true, environment))
        return false;
    std::string description;
    // Description takes its text unquoted, so only the percent signs are doubled, against
    // systemd's specifiers.
    for (const char c : service.DisplayName)
        description.append(c == '%' ? 2 : 1, c);
    text = "[Unit]\nDescription=" + description + "\n";
    if (systemUnit)
        text += "After=dbus.service systemd-logind.service\n";
    text += "\n[Service]\nType=simple\nExecStart=" + quotedProgram + "\nEnvironment=" + environment + "\n";
    text += "\n[Install]\nWantedBy=" + Target(systemUnit) + "\n";
    return true;
}

bool InstallServiceUnit(const TService& service, std::string& path, std::string& error)
{
    const SUnitPlace place = ServiceUnitPlace();
    if (place.folder.empty()) {
        error = "no folder for the unit: the user has no home";
        return false;
    }
    path = place.folder + "/" + service.Name + ".service";
    std::string text;
    if (!ServiceUnitText(service, ProgramPath(), Win32::StateRoot(), place.system, text)) {
        error = "systemd cannot start a program from this path, or name this state root "
                "(a quote, an apostrophe, a backslash or a control character)";
        return false;
    }
    if (!MakeFolders(place.folder)) {
        error = SystemError("cannot make " + place.folder);
        return false;
    }
    // Writing beside the unit and renaming over it leaves the unit's path holding either the old
    // text or the whole new one.
    const std::string temporary = path + ".new";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << text;
        if (!out.flush()) {
            error = "cannot write " + temporary;
            ::unlink(temporary.c_str());
            return false;
        }
    }
    ::chmod(temporary.c_str(), 0644);
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        error = SystemError("cannot write " + path);
        ::unlink(temporary.c_str());
        return false;
    }
    if (service.StartType != EStartType::Auto)
        return true;
    const std::string wants = place.folder + "/" + Target(place.system) + ".wants";
    const std::string link = wants + "/" + service.Name + ".service";
    ::unlink(link.c_str());
    // An older link was dropped just before, since symlink fails when the name exists; when
    // linking fails, the unit just written is removed as well.
    if (!MakeFolders(wants) || ::symlink(path.c_str(), link.c_str()) != 0) {
        error = SystemError("cannot link " + link);
        ::unlink(path.c_str());
        return false;
    }
    return true;
}

bool UninstallServiceUnit(const TService& service, std::string& path, std::string& error)
{
    const SUnitPlace place = ServiceUnitPlace();
    path = place.folder + "/" + service.Name + ".service";
    struct stat st;
    // lstat also counts a unit that is itself a symbolic link, even one that points nowhere.
    if (place.folder.empty() || ::lstat(path.c_str(), &st) != 0) {
        error = service.Name + " is not installed";
        return false;
    }
    const std::string link = place.folder + "/" + Target(place.system) + ".wants/" + service.Name + ".service";
    // A missing link is fine, since a manual start type never made one; any other failure stops
    // before the unit is removed.
    if ((::unlink(link.c_str()) != 0 && errno != ENOENT) || ::unlink(path.c_str()) != 0) {
        error = SystemError("cannot remove " + path);
        return false;
    }
    return true;
}

} // namespace Qvt::Service
