// Files written for the running test and removed with their object: a text of the test's own,
// and a reference network with one of its lines rewritten.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace api_test {

// `text` in a file of its own, written byte for byte. Its name holds the running test's suite
// and name and `tag`, which ends it, so that tests run in parallel never share one.
class TestFile {
public:
    TestFile(const std::string& tag, const std::string& text) {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        path_ = (std::filesystem::temp_directory_path() /
                 ("varnok_" + std::string(info->test_suite_name()) + "_" + info->name() + "_" +
                  tag))
                    .string();
        std::ofstream(path_, std::ios::binary) << text;
    }
    ~TestFile() { std::remove(path_.c_str()); }
    TestFile(const TestFile&) = delete;
    TestFile& operator=(const TestFile&) = delete;
    const char* path() const { return path_.c_str(); }

private:
    std::string path_;
};

// The reference network `case_name` with its line `line` (the whole line, which must be there)
// replaced by `replacement`, which may hold several lines.
inline std::string edited_case_text(const std::string& case_name, const std::string& line,
                                    const std::string& replacement) {
    std::ifstream in(std::string(VARNOK_CASES_DIR) + "/" + case_name + ".txt", std::ios::binary);
    std::string text(std::istreambuf_iterator<char>(in), {});
    const std::size_t at = text.find("\n" + line + "\n");
    EXPECT_NE(at, std::string::npos) << line;
    if (at != std::string::npos) text.replace(at + 1, line.size(), replacement);
    return text;
}

// That network in a file of the running test's; `tag` tells apart several in one test.
class EditedCase : public TestFile {
public:
    EditedCase(const std::string& case_name, const std::string& line,
               const std::string& replacement, const std::string& tag = "")
        : TestFile(case_name + tag + ".txt", edited_case_text(case_name, line, replacement)) {}
};

}  // namespace api_test
