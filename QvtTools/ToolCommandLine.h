// What the three tool programs take from their command line: the argv the
// program received, argument 0 being the program itself. No shell, no
// re-splitting and no quoting rules of their own stand between a caller and
// these rules.
#pragma once

#include <string>
#include <vector>

namespace Qvt::Tools {

using Arguments = std::vector<std::string>;

// QvtImageBuilder: the image goes into the image database when argument 2,
// upper-cased (ASCII), is "/ADD2DB".
bool ImageBuilderAddsToDatabase(const Arguments& arguments);

// QvtImageDoctor: the control file is argument 2 when a file of that name
// exists; else the empty path, and the doctor asks for the file.
std::string ImageDoctorPath(const Arguments& arguments);

// QvtImageWiper: the image is argument 1 when there are at least two
// arguments and a file of that name exists; else the empty path.
std::string ImageWiperPath(const Arguments& arguments);

// The Windows form (code page 936, in normal form) of the path `argument`
// names when it names an existing regular file, else empty. An argument that starts with a drive
// letter and a colon or with "\\" is a Windows path (UTF-8 as typed); any
// other is a Linux path, taken against the current folder when relative. A
// path that cannot be converted names no file; a folder or a device is no
// file either.
std::string ExistingFilePath(const std::string& argument);

} // namespace Qvt::Tools
