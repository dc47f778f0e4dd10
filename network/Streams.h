// Streams that pass memory exhaustion on as std::bad_alloc, as every other allocation of the
// library does. The standard streams hide it: a file stream whose C library could not set up the
// file for want of memory looks like a file that does not open, and a string stream that cannot
// grow takes the failure into its bad bit and goes on, its text cut short without a word.
#pragma once

#include <fstream>
#include <ios>
#include <sstream>
#include <string>

namespace varnok {

// `path` opened as the stream's constructor opens it with `mode`. A stream that is not open is a
// file that could not be opened (missing, a directory, no permission...), for the caller to
// report in its own words; memory that ran out while opening (the C library's ENOMEM) throws
// std::bad_alloc instead.
std::ifstream open_for_reading(const std::string& path, std::ios::openmode mode = std::ios::in);
std::ofstream open_for_writing(const std::string& path, std::ios::openmode mode = std::ios::out);

// An empty string stream in the classic locale whose writes throw std::bad_alloc when the text
// cannot grow.
std::ostringstream text_stream();

}  // namespace varnok
