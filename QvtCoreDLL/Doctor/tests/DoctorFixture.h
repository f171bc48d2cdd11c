// Images for the image doctor's tests: an unencrypted file disk whose control
// file names its data files relative to its own folder, as the creators
// write it, and data files made as sparse files of their recorded lengths
// (the doctor looks only at where they are and how long). Paths are host
// paths. The platform's factory must exist (CCommonImpFactoryWin32).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace Qvt::test {

struct SDoctorImage {
    std::filesystem::path controlFile;
    std::vector<std::filesystem::path> dataFiles;
};

// `folder`/`name`.QVT with one data file `name`.001, .002, ... per length,
// beside it. The folder is made when it is missing.
SDoctorImage MakeDoctorImage(const std::filesystem::path& folder, const std::string& name,
                             const std::vector<uint64_t>& lengths);

// A sparse file of `length` bytes (its folder made when missing).
void MakeSparseFile(const std::filesystem::path& path, uint64_t length);

// The stored form (code page 936, Windows syntax) of a host path.
std::string StoredPathOf(const std::filesystem::path& path);

} // namespace Qvt::test
