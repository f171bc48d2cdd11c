// A helper of the drive-view tests: mounts the mount-info blob kept in a
// file on a unit, as the user who runs it, so that a root-run test has a
// unit that belongs to another user. Run as a program of its own (never in
// a forked copy of the test, whose other threads may hold locks the driver
// interface takes).
//
//   QvtDriveFilesMountAs UNIT BLOB_FILE
//
// Prints the error pair; exits 0 when the unit holds the image.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "QvtCoreDLL/Driver/QvtDriverAPI.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: QvtDriveFilesMountAs UNIT BLOB_FILE\n");
        return 2;
    }
    const auto unit = static_cast<Qvt::QvtUnitAddress>(std::strtoul(argv[1], nullptr, 0));
    std::ifstream in(argv[2], std::ios::binary);
    const std::vector<uint8_t> blob((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Qvt::CErrorState error;
    Qvt::IQvtDriverAPI* api = nullptr;
    Qvt::Win32::HANDLE mutex = nullptr;
    Qvt::CreateDriverInterface(&error, &api, &mutex);
    if (error.IsntError()) {
        error = api->Mount(unit, nullptr, 0, blob.data(), static_cast<uint32_t>(blob.size()));
        Qvt::DestroyDriverInterface(api, mutex);
    }
    std::printf("%d %u\n", static_cast<int>(error.ErrorCode()), static_cast<unsigned>(error.SystemError()));
    return error.IsError() ? 1 : 0;
}
