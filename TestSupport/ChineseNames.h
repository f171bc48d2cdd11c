// Long Chinese names for the name tables of the tests: `quads` times
// "资料报告", four characters that take 8 bytes in code page 936 and 12 in
// UTF-8, so a test can place a name just inside or past a stored path's
// 259 bytes.
#pragma once

#include <string>

namespace Qvt::test {

inline std::string LongChineseName(int quads)
{
    std::string name;
    for (int i = 0; i < quads; ++i)
        name += "资料报告";
    return name;
}

} // namespace Qvt::test
