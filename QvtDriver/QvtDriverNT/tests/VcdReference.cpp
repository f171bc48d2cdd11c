/*
 * Runs make_vcd_reference.py from the source tree into a vcd-reference folder under the state
 * root, then reads videocd.bin whole. A failed script or an image that is not whole 2352-byte
 * sectors is reported as a test failure, but the bytes read are still returned.
 */
#include "QvtDriver/QvtDriverNT/tests/VcdReference.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include "TestSupport/TestSupport.h"

namespace Qvt::test {

std::vector<uint8_t> MakeVcdReferenceImage()
{
    const std::string dir = StateRootPath() + "/vcd-reference";
    const std::string command = std::string("python3 '") + QVT_SOURCE_ROOT
                                + "/QvtDriver/QvtDriverNT/tests/make_vcd_reference.py' '" + dir + "'";
    if (std::system(command.c_str()) != 0) {
        ADD_FAILURE() << "could not make the reference disc: " << command;
        return {};
    }
    std::ifstream in(dir + "/videocd.bin", std::ios::binary);
    std::vector<uint8_t> image{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // An empty file is flagged separately, since zero is a multiple of 2352.
    if (image.empty() || image.size() % 2352 != 0)
        ADD_FAILURE() << "the reference disc is not whole 2352-byte sectors";
    return image;
}

} // namespace Qvt::test
