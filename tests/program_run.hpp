// Runs a built program as a user would: in a fresh temporary folder, with
// the exact bytes of standard output and standard error and the exit status.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace program_run {

namespace fs = std::filesystem;

struct Outcome {
    int status;
    std::string out;
    std::string err;
};

inline std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// A test with a temporary folder of its own, removed afterwards.
class InTemporaryFolder : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/brv-test-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path at(const std::string& name) const { return dir_ / name; }

    // Runs `program` with these arguments in the folder; standard output and
    // standard error are caught apart.
    Outcome runProgram(const char* program, const std::vector<std::string>& args) const {
        std::string command = "cd '" + dir_.string() + "' && '" + program + "'";
        for (const auto& a : args) command += " '" + a + "'";
        command += " >.stdout 2>.stderr";
        const int raw = std::system(command.c_str());
        Outcome r{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, readFile(at(".stdout")), readFile(at(".stderr"))};
        fs::remove(at(".stdout"));
        fs::remove(at(".stderr"));
        return r;
    }

    fs::path dir_;
};

}  // namespace program_run
