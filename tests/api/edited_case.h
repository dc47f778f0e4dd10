// A reference network with one of its lines rewritten, in a file of its own that is removed with
// the object; the file's name is unique to the running test and the tag.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace api_test {

class EditedCase {
public:
    // `case_name` from the reference folder, with its line `line` (the whole line, which must be
    // there) replaced by `replacement`, which may hold several lines.
    EditedCase(const std::string& case_name, const std::string& line,
               const std::string& replacement, const std::string& tag = "") {
        std::ifstream in(std::string(VARNOK_CASES_DIR) + "/" + case_name + ".txt",
                         std::ios::binary);
        std::string text(std::istreambuf_iterator<char>(in), {});
        const std::size_t at = text.find("\n" + line + "\n");
        EXPECT_NE(at, std::string::npos) << line;
        if (at != std::string::npos) text.replace(at + 1, line.size(), replacement);
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = (std::filesystem::temp_directory_path() /
                 ("varnok_" + case_name + "_" + info->test_suite_name() + "_" + info->name() +
                  tag + ".txt"))
                    .string();
        std::ofstream(path_, std::ios::binary) << text;
    }
    ~EditedCase() { std::remove(path_.c_str()); }
    EditedCase(const EditedCase&) = delete;
    EditedCase& operator=(const EditedCase&) = delete;
    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
};

}  // namespace api_test
