// Fixture that runs each test in a fresh temporary working directory.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

// Every test runs in a fresh temporary working directory, because the system
// resolves "tessara.xml" and "./Data/..." against the working directory.
class TempWorkDir : public ::testing::Test {
public:
    // Small file helpers for fixtures.
    static void WriteFile(const std::string& path, const std::string& content);
    static std::string ReadFile(const std::string& path);
    static bool FileExists(const std::string& path);
    // Names of the entries of a directory (without "." and ".."), sorted.
    static std::vector<std::string> ListDir(const std::string& path);

protected:
    void SetUp() override;
    void TearDown() override;

    // Absolute path of the temporary directory.
    const std::string& Dir() const { return dir; }

private:
    std::string dir;
    std::string previousDir;
};
