// bench-timer RUNS STDOUT -- [NAME=VALUE...] COMMAND... [-- ...]
//
// Runs each command RUNS times, the commands taking turns (one round more
// first, not counted, to warm the caches), with standard output sent to
// STDOUT: /dev/null, or a file that is made new before each run and removed
// right after it, so that no run waits on the write-back of an earlier one.
// The clock covers the whole process, from fork to the end of wait4. Prints
// one line per command:
//   median_ms min_ms max_ms peak_resident_kib stdout_bytes
// (stdout_bytes from the last run; 0 for /dev/null)
// and stops with status 1 when a run does not exit with status 0. Leading
// NAME=VALUE words of a command are set in its environment, as env(1)
// would, without a second program to start.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Command {
    std::vector<char*> env;   // NAME=VALUE
    std::vector<char*> argv;  // ends in nullptr
    std::vector<double> ms;
    long peakKib = 0;
    long long stdoutBytes = 0;
};

bool runOnce(Command& command, const std::string& stdoutPath, bool count) {
    const bool toFile = stdoutPath != "/dev/null";
    if (toFile) ::unlink(stdoutPath.c_str());
    const int out = ::open(stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int in = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (out < 0 || in < 0) {
        std::fprintf(stderr, "bench-timer: can't open %s\n", stdoutPath.c_str());
        return false;
    }
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(in, STDIN_FILENO);
        ::dup2(out, STDOUT_FILENO);
        for (char* setting : command.env) ::putenv(setting);
        ::execvp(command.argv[0], command.argv.data());
        std::fprintf(stderr, "bench-timer: can't run %s\n", command.argv[0]);
        std::_Exit(127);
    }
    int status = 0;
    struct rusage usage {};
    const pid_t waited = child < 0 ? -1 : ::wait4(child, &status, 0, &usage);
    const auto end = std::chrono::steady_clock::now();
    struct stat info {};
    if (toFile && ::fstat(out, &info) == 0) command.stdoutBytes = info.st_size;
    ::close(out);
    ::close(in);
    if (toFile) ::unlink(stdoutPath.c_str());
    if (waited != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "bench-timer: %s did not exit with status 0\n", command.argv[0]);
        return false;
    }
    if (count) {
        command.ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        command.peakKib = std::max(command.peakKib, usage.ru_maxrss);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5 || std::strcmp(argv[3], "--") != 0) {
        std::fputs("usage: bench-timer RUNS STDOUT -- [NAME=VALUE...] COMMAND... [-- ...]\n", stderr);
        return 2;
    }
    const int runs = std::atoi(argv[1]);
    const std::string stdoutPath = argv[2];
    std::vector<Command> commands;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--") == 0) {
            commands.emplace_back();
            continue;
        }
        Command& c = commands.back();
        if (c.argv.empty() && std::strchr(argv[i], '=') != nullptr && argv[i][0] != '=' && argv[i][0] != '/')
            c.env.push_back(argv[i]);
        else
            c.argv.push_back(argv[i]);
    }
    for (auto& c : commands) {
        if (c.argv.empty()) {
            std::fputs("bench-timer: empty command\n", stderr);
            return 2;
        }
        c.argv.push_back(nullptr);
    }
    for (int round = 0; round <= runs; ++round)
        for (auto& c : commands)
            if (!runOnce(c, stdoutPath, round > 0)) return 1;
    std::vector<std::vector<double>> inOrder;
    for (auto& c : commands) inOrder.push_back(c.ms);
    for (auto& c : commands) {
        std::sort(c.ms.begin(), c.ms.end());
        const std::size_t n = c.ms.size();
        const double median = n % 2 == 1 ? c.ms[n / 2] : (c.ms[n / 2 - 1] + c.ms[n / 2]) / 2;
        std::printf("%.2f %.2f %.2f %ld %lld\n", median, c.ms.front(), c.ms.back(), c.peakKib, c.stdoutBytes);
    }
    for (const auto& rounds : inOrder) {
        std::printf("rounds");
        for (const double ms : rounds) std::printf(" %.3f", ms);
        std::printf("\n");
    }
    return 0;
}
