/*
 * Fills a buffer from getrandom, which may return fewer bytes than asked, looping until every byte
 * is written.
 */
#include "Platform/Posix/RandomBytes.h"

#include <sys/random.h>

#include <cerrno>

namespace Qvt::Posix {

int RandomBytes(void* out, size_t size)
{
    auto* bytes = static_cast<unsigned char*>(out);
    while (size != 0) {
        const ssize_t got = ::getrandom(bytes, size, 0);
        if (got < 0) {
            // Other errors return with the buffer partly filled.
            if (errno == EINTR)
                continue;
            return errno;
        }
        bytes += got;
        size -= static_cast<size_t>(got);
    }
    return 0;
}

} // namespace Qvt::Posix
