// Fixture that runs each test in a fresh temporary working directory.
#include "tests/support/TempWorkDir.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;

void TempWorkDir::SetUp()
{
    // Saved before changing directory, so that TearDown can return to it.
    previousDir = fs::current_path().string();
    // mkdtemp replaces the trailing XXXXXX in place and creates the directory, so it needs a
    // writable, NUL-terminated buffer rather than the string's own storage.
    std::string pattern = (fs::temp_directory_path() / "kestrix-test-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // On failure ASSERT_NE returns from SetUp with `dir` still empty, so TearDown removes nothing.
    ASSERT_NE(::mkdtemp(buffer.data()), nullptr) << "mkdtemp failed";
    dir = buffer.data();
    fs::current_path(dir);
}

void TempWorkDir::TearDown()
{
    if (!previousDir.empty()) {
        // The old directory is restored before the removal, so later tests do not run inside a
        // deleted directory.
        fs::current_path(previousDir);
    }
    if (!dir.empty()) {
        std::error_code ignored;
        // Errors are ignored, so a failed cleanup does not fail the test.
        fs::remove_all(dir, ignored);
    }
}

void TempWorkDir::WriteFile(const std::string& path, const std::string& content)
{
    const fs::path parent = fs::path(path).parent_path();
    if (!parent.empty()) {
        fs::create_directories(parent);
    }
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file << content;
    ASSERT_TRUE(file.good()) << "could not write " << path;
}

std::string TempWorkDir::ReadFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    std::ostringstream content;
    // A file that cannot be opened yields an empty string.
    content << file.rdbuf();
    return content.str();
}

bool TempWorkDir::FileExists(const std::string& path) { return fs::exists(path); }

std::vector<std::string> TempWorkDir::ListDir(const std::string& path)
{
    std::vector<std::string> names;
    // directory_iterator skips "." and ".."; the sort makes the order independent of the file
    // system.
    for (const auto& entry : fs::directory_iterator(path)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}
