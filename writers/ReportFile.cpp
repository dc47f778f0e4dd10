/*
 * Opens a report file through open_for_writing, replacing any old content, and after the last line
 * flushes, closes and throws when a write, the flush or the close failed.
 */
#include "writers/ReportFile.h"

#include <stdexcept>

#include "network/Streams.h"

namespace varnok {

std::ofstream open_report(const std::string& path, const std::string& open_failure) {
    std::ofstream out = open_for_writing(path, std::ios::out | std::ios::trunc);
    if (!out.is_open()) throw std::runtime_error(open_failure + path);
    return out;
}

void close_report(std::ofstream& out, const std::string& writer, const std::string& path) {
    out.flush();
    // Captures any failed write or flush before closing; the fail() check after close then also
    // catches a close that failed.
    const bool written = static_cast<bool>(out);
    out.close();
    if (!written || out.fail()) throw std::runtime_error(writer + ": cannot write file: " + path);
}

}  // namespace varnok
