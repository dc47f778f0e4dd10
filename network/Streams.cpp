#include "network/Streams.h"

#include <cerrno>
#include <locale>
#include <new>

namespace varnok {

namespace {

template <typename FileStream>
FileStream open_file(const std::string& path, std::ios::openmode mode) {
    // Cleared first: a stream that fails without calling the C library leaves errno alone.
    errno = 0;
    FileStream stream(path, mode);
    if (!stream.is_open() && errno == ENOMEM) throw std::bad_alloc();
    return stream;
}

}  // namespace

std::ifstream open_for_reading(const std::string& path, std::ios::openmode mode) {
    return open_file<std::ifstream>(path, mode);
}

std::ofstream open_for_writing(const std::string& path, std::ios::openmode mode) {
    return open_file<std::ofstream>(path, mode);
}

std::ostringstream text_stream() {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    // With the bad bit raising, the stream rethrows the exception that set it: a failed
    // allocation as it came.
    out.exceptions(std::ios::badbit);
    return out;
}

}  // namespace varnok
