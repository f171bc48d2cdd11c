// What the ISO 9660 builder refuses to put into an image, and the texts that
// tell the user why. Nothing is ever left out silently: a file or name the
// image cannot take stops the build with one of these texts (UTF-8, raised as
// Qvt::Ui::Exception).
#pragma once

#include <string>
#include <string_view>

namespace Qvt {

// A long name (UTF-8) as code page 936 bytes, or a refusal: a name code page
// 936 cannot hold, one with a control character, an empty name, "." and
// "..", and, for names listed from disk, one holding "\". Out of memory:
// Qvt::CComboError {-99998, 0}.
std::string IsoEncodeName(std::string_view name, bool fromDisk);

// The volume identifier (UTF-8) as code page 936 bytes, refused like a name
// when the code page cannot hold it or it has a control character; it may be
// empty.
std::string IsoEncodeText(std::string_view text);

std::string IsoMessageOpenFailed(std::string_view path);       // missing or unreadable
std::string IsoMessageFolderFailed(std::string_view path);     // a folder that cannot be listed
std::string IsoMessageTooLarge(std::string_view path);         // 0x7FFFFFFF bytes or more
std::string IsoMessageNotRegular(std::string_view path);       // neither file nor folder
std::string IsoMessageBadName(std::string_view name);
std::string IsoMessageFolderMeetsFile(std::string_view path);  // a scanned folder and a file of its name
// While the image is written: a file that cannot be read, and one whose size
// changed after it entered the image.
std::string IsoMessageReadFailed(std::string_view path);
std::string IsoMessageModified(std::string_view path);
// A layout of more than 2^32 - 1 sectors.
std::string IsoMessageImageTooLarge();
// Two names of one directory with the same Joliet identifier.
std::string IsoMessageJolietDuplicates(std::string_view first, std::string_view second);

// `text` with each byte that is not part of valid UTF-8 shown as U+FFFD, so
// that names read from disk can stand in a message.
std::string IsoForDisplay(std::string_view text);

} // namespace Qvt
