// The wizard's context holds paths in Windows form (UTF-8), as an image
// stores them, while the pages show and take Linux paths. These convert
// between the two through the drive map and take a page's paths apart.
#pragma once

#include <string>
#include <string_view>

#include "QvtCoreDLL/Wizard/Frame/WizardSeams.h"

namespace Qvt {

// A path in Windows form: `text` (UTF-8) for the context and the machine
// seam, `stored` (code page 936) as an image keeps it.
struct SContextPath {
    std::string text;
    std::string stored;
};

// The Windows form of an absolute Linux path (normal form, no trailing
// backslash but at a root). False when it has none: a relative path, a
// name holding \ : * ? " < > | or a control character, text outside code
// page 936, a folder the drive map does not reach.
bool ContextPathFromHost(std::string_view hostPath, SContextPath& path);

// The Linux path of a path in Windows form (UTF-8); false when it has none.
bool HostPathFromContext(std::string_view contextPath, std::string& hostPath);

// What a typed path names, as a Linux path: a Linux path stays as it is; an
// absolute Windows form ("Z:\...", "\\server\share\...") is taken through
// the drive map. False for anything else (relative paths among them).
bool HostPathFromTyped(std::string_view typed, std::string& hostPath);

// The folder part of a Linux path, up to and with its last "/" (empty
// when it has none), and the name after it.
std::string_view HostFolderOf(std::string_view hostPath);
std::string_view HostNameOf(std::string_view hostPath);

// The last part of a control file's path in Windows form, whole
// ("Z:\img\safe.QVT" -> "safe.QVT"), and the image's name it gives: that
// part without its extension ("safe").
std::string_view FileNameOf(std::string_view contextPath);
std::string_view ImageNameOf(std::string_view contextPath);

// A folder as the pages show it: ending in "/".
std::string WithTrailingSlash(std::string_view folder);

// What a Linux path names on the machine; a path with no Windows form is
// Other (the wizard can neither ask about it nor store it).
EPathKind HostPathKind(ISystemInfo& system, std::string_view hostPath);

} // namespace Qvt
