// What the three tool programs take from their command line: the argv the
// program received, argument 0 being the program itself. No shell, no
// re-splitting and no quoting rules of their own stand between a caller and
// these rules.
#pragma once

#include <string>
#include <vector>

#include "Base/EncodedText.h"
#include "Base/ErrorState.h"

namespace Qvt::Tools {

using Arguments = std::vector<std::string>;

// QvtImageBuilder: the image goes into the image database when argument 2,
// upper-cased (ASCII), is "/ADD2DB".
bool ImageBuilderAddsToDatabase(const Arguments& arguments);

// QvtImageDoctor: the control file is argument 2 when a file of that name
// exists; else the empty path, and the doctor asks for the file. A name the
// system cannot hold is refused as ExistingFilePath refuses it.
CErrorState ImageDoctorPath(const Arguments& arguments, CCp936Text& path);

// QvtImageWiper: the image is argument 1 when there are at least two
// arguments and a file of that name exists; else the empty path. A name the
// system cannot hold is refused as ExistingFilePath refuses it.
CErrorState ImageWiperPath(const Arguments& arguments, CCp936Text& path);

// The Windows form (code page 936, in normal form) of the path `argument`
// names when it names an existing regular file, else empty. An argument that
// starts with a drive letter and a colon or with "\\" is a Windows path
// (UTF-8 as typed); any other is a Linux path, taken against the current
// folder when relative. A folder, a device, a missing file and a drive or
// share with no folder name no file: the empty path, no error. A name the
// system cannot hold (a character outside code page 936, bytes that are not
// UTF-8, a character Windows names refuse) is refused with the conversion's
// pair, {-99994, 1113} for a character outside the code page, and the path
// is empty.
CErrorState ExistingFilePath(const std::string& argument, CCp936Text& path);

} // namespace Qvt::Tools
