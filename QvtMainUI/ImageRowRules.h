// What the image list decides without widgets: a row's kind text and
// picture from its image's mount info, the mount-state text of the units
// that hold the image, the folder a row shows, and the lines of the detail
// page. Texts are UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace Qvt {

class CQvtDeviceMountInfo;
class IConsoleCore;

struct SImageKind {
    std::string text; // empty for an image that cannot be read
    int icon = 0;     // index into the main image list
};

// The kind of an image from its mount info; null: the file is missing or
// cannot be read as an image.
SImageKind ImageKindOf(const CQvtDeviceMountInfo* mountInfo);

// "K:\ L:\ " for the units of letters "KL", in that order; empty for none.
std::string MountStateText(std::string_view letters);

// The folder of a Windows path with its trailing separator ("Z:\img\" of
// "Z:\img\a.qvt"); empty for a bare name.
std::string_view WindowsFolder(std::string_view path);

// The detail page's lines of a readable image, each a label and its value:
// name, kind, size, path and mount state, then what the kind adds (the
// memory of a memory disk, the cipher and compression of the others, with
// names from the core's tables).
struct SImageDetail {
    std::string path;       // the image's full path
    std::string kind;       // its kind text
    std::string size;       // its size as the core writes sizes
    std::string mountState; // its mount-state text
};
std::vector<std::string> FillImageDetailText(const SImageDetail& detail, const CQvtDeviceMountInfo& mountInfo,
                                             IConsoleCore& core);

} // namespace Qvt
