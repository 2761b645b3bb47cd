// brv end to end, as a user runs it: in a fresh temporary folder, with the
// exact bytes of standard output, the exit status and the files left behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "program_run.hpp"

namespace fs = std::filesystem;

namespace {

using program_run::Outcome;
using program_run::readFile;
using program_run::writeFile;

class Brv : public program_run::InTemporaryFolder {
protected:
    // brv writes nothing to standard error, ever.
    Outcome runBrv(const std::vector<std::string>& args) const {
        Outcome r = runProgram(BRV_PROGRAM, args);
        EXPECT_EQ(r.err, "") << "brv with " << args.size() << " arguments";
        return r;
    }

    // Runs a shell command in the folder; BRV stands for the program. The
    // status is what the command's last program exits with.
    int runShell(const std::string& command) const {
        std::string line = "cd '" + dir_.string() + "' && BRV='" BRV_PROGRAM "' && " + command;
        const int raw = std::system(line.c_str());
        return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
};

// brv makes its progress text on a thread beside the pass only for an input
// of 4 MiB or more, with standard output not a terminal and three processors
// or more to run on; pinned to one processor it makes the text itself. The
// fault tests run both ways and must give the same bytes.
enum class Way { Alone, Beside };

const char* wayName(Way way) { return way == Way::Alone ? "text made by the pass" : "text made beside the pass"; }

// Pins this process to the first processor it may run on.
void pinToOneProcessor() {
    cpu_set_t all;
    CPU_ZERO(&all);
    if (::sched_getaffinity(0, sizeof all, &all) != 0) return;
    cpu_set_t one;
    CPU_ZERO(&one);
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu)
        if (CPU_ISSET(cpu, &all)) {
            CPU_SET(cpu, &one);
            break;
        }
    EXPECT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
}

// While it lives, this process and what it starts run on one processor.
class OnOneProcessor {
public:
    OnOneProcessor() {
        CPU_ZERO(&all_);
        saved_ = ::sched_getaffinity(0, sizeof all_, &all_) == 0;
        pinToOneProcessor();
    }
    ~OnOneProcessor() {
        if (saved_) ::sched_setaffinity(0, sizeof all_, &all_);
    }
    OnOneProcessor(const OnOneProcessor&) = delete;
    OnOneProcessor& operator=(const OnOneProcessor&) = delete;

private:
    cpu_set_t all_;
    bool saved_ = false;
};

// The ways this machine can run brv: beside the pass needs three processors.
std::vector<Way> waysHere() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) >= 3) return {Way::Alone, Way::Beside};
    static bool told = false;
    if (!std::exchange(told, true)) std::cout << "fewer than three processors here: brv's progress thread is not tested\n";
    return {Way::Alone};
}

// Runs `run` the given way.
template <class Run>
auto runWay(Way way, Run&& run) {
    if (way == Way::Beside) return run();
    const OnOneProcessor pinned;
    return run();
}

// A page of 4 MiB and more, long enough for the progress thread, whose start
// tag is one step: the code after it gives the progress text.
std::string longPage(const std::string& code) { return "<script" + std::string(4 << 20, ' ') + ">" + code + "</script>\n"; }

// BRV_VERSION comes from the same CMake project version as the program's.
const std::string usage =
    "Brevimo " BRV_VERSION ": compacts JavaScript in scripts and web pages\n"
    "usage: brv infile outfile\n";

TEST_F(Brv, NotTwoArgumentsPrintsUsage) {
    for (const auto& args : std::vector<std::vector<std::string>>{{}, {"a.js"}, {"a.js", "b.js", "c.js"}}) {
        const Outcome r = runBrv(args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, usage);
    }
}

// Runs refused before the pass: the message, status 1, and no file changed
// or made. The directory input stands for any input that cannot be read.
TEST_F(Brv, RefusedRuns) {
    struct Refusal {
        std::vector<std::string> args;
        std::string message;
    };
    writeFile(at("a.js"), "a  b");
    writeFile(at("out.js"), "keep me");
    fs::create_directory(at("dir.js"));
    const std::vector<Refusal> refusals = {
        {{"a.js", "a.js"}, "I don't want you to over-write your existing js file\n"},
        {{"missing.js", "new.js"}, "missing.js doesn't exist\n"},
        {{"dir.js", "out.js"}, "can't read dir.js\n"},
    };
    for (const Refusal& refusal : refusals) {
        const Outcome r = runBrv(refusal.args);
        EXPECT_EQ(r.status, 1) << refusal.message;
        EXPECT_EQ(r.out, refusal.message);
    }
    EXPECT_EQ(readFile(at("a.js")), "a  b");
    EXPECT_EQ(readFile(at("out.js")), "keep me");
    EXPECT_FALSE(fs::exists(at("new.js")));
}

TEST_F(Brv, NameEndingDecidesScriptOrPage) {
    const std::string input = "a  b";
    for (const std::string name : {"a.js", ".js"}) {
        writeFile(at(name), input);
        EXPECT_EQ(runBrv({name, "out"}).status, 0);
        EXPECT_EQ(readFile(at("out")), "ab") << name;
    }
    for (const std::string name : {"a.JS", "a.js.bak", "ajs", "js", "x.htm"}) {
        writeFile(at(name), input);
        EXPECT_EQ(runBrv({name, "out"}).status, 0);
        EXPECT_EQ(readFile(at("out")), input) << name;
    }
}

TEST_F(Brv, ExactStandardOutput) {
    writeFile(at("abc.js"), "abc");
    Outcome r = runBrv({"abc.js", "out.js"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "0\r1\r2\r");
    EXPECT_EQ(readFile(at("out.js")), "abc");

    writeFile(at("r.js"), "return -1");
    r = runBrv({"r.js", "out2.js"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "0\r6\r7\rInternal error 1\n");
    EXPECT_FALSE(fs::exists(at("out2.js")));
}

TEST_F(Brv, EmptyInputGivesEmptyOutput) {
    writeFile(at("e.js"), "");
    writeFile(at("out.js"), "old");
    const Outcome r = runBrv({"e.js", "out.js"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(fs::exists(at("out.js")));
    EXPECT_EQ(readFile(at("out.js")), "");
}

TEST_F(Brv, InternalErrorLeavesExistingOutput) {
    writeFile(at("r.js"), "x = 1;\nreturn -1;");
    writeFile(at("out.js"), "keep me\n");
    const Outcome r = runBrv({"r.js", "out.js"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.ends_with("\rInternal error 1\n"));
    EXPECT_EQ(readFile(at("out.js")), "keep me\n");
}

// Outputs that cannot be opened for writing, or written: the message after
// the progress lines, with no line feed, status 1, and nothing made or changed.
TEST_F(Brv, OutputThatCannotBeOpenedOrWritten) {
    writeFile(at("a.js"), "ab");
    fs::create_directory(at("out.js"));
    writeFile(at("out.js") / "inside", "keep me");
    for (const std::string name : {"no/such/dir/out.js", "out.js", "/dev/full"}) {
        const Outcome r = runBrv({"a.js", name});
        EXPECT_EQ(r.status, 1) << name;
        EXPECT_EQ(r.out, "0\r1\rcan't write to " + name);
    }
    EXPECT_FALSE(fs::exists(at("no")));
    EXPECT_TRUE(fs::is_directory(at("out.js")));
    EXPECT_EQ(readFile(at("out.js") / "inside"), "keep me");
}

// Any bytes are input: NUL, bytes of 0x80 and above and CR-LF line ends go
// through unharmed. A page without scripts is copied byte for byte; in a
// script only blanks and carriage returns go, and a literal keeps all.
TEST_F(Brv, AnyBytesPassThrough) {
    std::string everyByte;
    for (int b = 0; b < 256; ++b) everyByte += static_cast<char>(b);
    const std::string page = everyByte + "a = 1;\r\n\r\n" + everyByte;
    writeFile(at("p.htm"), page);
    EXPECT_EQ(runBrv({"p.htm", "p.out"}).status, 0);
    EXPECT_EQ(readFile(at("p.out")), page);

    const std::string high = "\x80\xbf\xc3\xa9\xff";
    writeFile(at("s.js"), std::string("a\0b ") + high + ";\r\nc = '\0" + high + "\r\n';\r\n");
    EXPECT_EQ(runBrv({"s.js", "s.out"}).status, 0);
    EXPECT_EQ(readFile(at("s.out")), std::string("a\0b") + high + "\nc='\0" + high + "\r\n'\n");
}

// A full disk: the existing output keeps its old content, with the progress
// text made by the pass and beside it. Needs a small filesystem of its own,
// so it runs only where this process may mount one.
TEST_F(Brv, FullDiskLeavesExistingOutputAsItWas) {
    const fs::path small = at("small");
    fs::create_directory(small);
    const std::string mount = "mount -t tmpfs -o size=64k tmpfs '" + small.string() + "' 2>/dev/null";
    if (::geteuid() != 0 || std::system(mount.c_str()) != 0) GTEST_SKIP() << "cannot mount a small filesystem here";
    const std::string old(20000, 'o');
    std::string script;
    while (script.size() < 300000) script += "x = y + 1;\n";  // compacts to about 160 KB
    writeFile(at("in.js"), script);
    writeFile(at("in.htm"), longPage(script));
    for (const Way way : waysHere()) {
        for (const std::string input : {"in.js", "in.htm"}) {
            writeFile(small / "out.js", old);
            const Outcome r = runWay(way, [&] { return runBrv({input, "small/out.js"}); });
            const Outcome fresh = runWay(way, [&] { return runBrv({input, "small/new.js"}); });
            EXPECT_EQ(r.status, 1) << input << ", " << wayName(way);
            EXPECT_TRUE(r.out.ends_with("\rcan't write to small/out.js")) << input << ", " << wayName(way);
            EXPECT_TRUE(readFile(small / "out.js") == old) << "the old output was changed: " << input << ", " << wayName(way);
            // A file the run created is not left behind half written or empty.
            EXPECT_EQ(fresh.status, 1) << input << ", " << wayName(way);
            EXPECT_FALSE(fs::exists(small / "new.js")) << input << ", " << wayName(way);
        }
    }
    std::system(("umount '" + small.string() + "'").c_str());
}

// A non-blocking standard output that fills up (a slow reader on a pipe)
// is waited for: every progress line and the closing message arrive, the
// same bytes as with a file for standard output, through short writes; with
// the progress text made by the pass and beside it.
TEST_F(Brv, NonBlockingStandardOutputLosesNothing) {
    std::string script;
    while (script.size() < 300000) script += "x = 1;\n";
    script += "return -1";
    writeFile(at("r.js"), script);
    writeFile(at("r.htm"), longPage(script));
    for (const Way way : waysHere()) {
        for (const char* input : {"r.js", "r.htm"}) {
            int ends[2];
            ASSERT_EQ(::pipe(ends), 0);
            ASSERT_EQ(::fcntl(ends[1], F_SETFL, ::fcntl(ends[1], F_GETFL) | O_NONBLOCK), 0);
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                if (way == Way::Alone) pinToOneProcessor();
                ::dup2(ends[1], STDOUT_FILENO);
                ::close(ends[0]);
                ::close(ends[1]);
                if (::chdir(dir_.c_str()) == 0)
                    ::execl(BRV_PROGRAM, BRV_PROGRAM, input, "out.js", static_cast<char*>(nullptr));
                ::_exit(127);
            }
            ::close(ends[1]);
            ::usleep(200000);  // let the pipe fill, so that writes would block
            std::string out;
            char buffer[4096];
            for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
            ::close(ends[0]);
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << input << ", " << wayName(way);
            EXPECT_TRUE(out.ends_with("\rInternal error 1\n")) << input << ", " << wayName(way);
            EXPECT_GT(out.size(), std::size_t{1000000}) << input << ", " << wayName(way);
            const Outcome toFile = runWay(Way::Alone, [&] { return runBrv({input, "out.js"}); });
            EXPECT_TRUE(out == toFile.out) << "the text differs from the one written to a file: " << input << ", "
                                           << wayName(way);
        }
    }
}

// brv needs little stack: under a limit of 64 KiB it runs a script and a
// page as it does without one, the same output and progress text; also a
// page long enough to be read in parts, with the progress text made beside
// the pass, whose threads get stacks of that size.
TEST_F(Brv, RunsUnderA64KiBStackLimit) {
    std::string script, page;
    while (script.size() < 300000) script += "var  a = 'x';  // c\nif (a) { b  =  1; }\n";
    while (page.size() < 300000) page += "<p>t</p><script>var  x = 1; /* c */ y = \"s\";</script>\n";
    writeFile(at("big.js"), script);
    writeFile(at("big.html"), page);
    writeFile(at("long.html"), "<script" + std::string(9 << 20, ' ') + ">" + script + "</script>\n");
    for (const std::string name : {"big.js", "big.html", "long.html"}) {
        const std::string command = "cd '" + dir_.string() + "' && ulimit -s 64 && '" + BRV_PROGRAM + "' " + name +
                                    " limited.out >.limited";
        const int raw = std::system(command.c_str());
        EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << name << ": " << raw;
        const Outcome free = runBrv({name, "free.out"});
        EXPECT_EQ(free.status, 0);
        EXPECT_TRUE(readFile(at(".limited")) == free.out) << name << ": the progress text differs";
        EXPECT_TRUE(readFile(at("limited.out")) == readFile(at("free.out"))) << name << ": the output differs";
    }
}

// With standard output closed the progress lines are lost, but the output
// file is still written.
TEST_F(Brv, ClosedStandardOutput) {
    writeFile(at("a.js"), "a  =  1");
    const std::string command = "cd '" + dir_.string() + "' && '" + std::string(BRV_PROGRAM) + "' a.js out.js >&-";
    const int raw = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0);
    EXPECT_EQ(readFile(at("out.js")), "a=1");
}

// A write cut short (here by a four-byte file size limit): the file holds
// the new text written, not new text followed by the old tail.
TEST_F(Brv, WriteCutShortLeavesNoMixOfOldAndNew) {
    if (std::system("command -v prlimit >/dev/null") != 0) GTEST_SKIP() << "no prlimit here";
    writeFile(at("x.js"), "abcdefgh");
    writeFile(at("out"), "OLDOLDOLDOLD");
    // The limit would cut standard output short too, so it goes through a pipe.
    const std::string command = "cd '" + dir_.string() + "' && { prlimit --fsize=4 '" + std::string(BRV_PROGRAM) +
                                "' x.js out; echo $? > .status; } | cat > .stdout";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(readFile(at(".status")), "1\n");
    EXPECT_EQ(readFile(at(".stdout")), "0\r1\r2\r3\r4\r5\r6\r7\rcan't write to out");
    EXPECT_EQ(readFile(at("out")), "abcd");
}

TEST_F(Brv, SameFileUnderTwoNamesIsCompactedInPlace) {
    const std::string input = "var  a = 1;\n// gone\nb = a  +  2;\n";
    writeFile(at("a.js"), input);
    EXPECT_EQ(runBrv({"a.js", "./a.js"}).status, 0);
    EXPECT_EQ(readFile(at("a.js")), "var a=1\nb=a+2\n");

    writeFile(at("b.js"), input);
    fs::create_hard_link(at("b.js"), at("B.js"));
    EXPECT_EQ(runBrv({"b.js", "B.js"}).status, 0);
    EXPECT_EQ(readFile(at("b.js")), "var a=1\nb=a+2\n");
}

// An existing output is rewritten, not replaced: a longer old text is gone
// whole, and the file keeps its identity, its permissions and its other
// names; through a symbolic link the file it names is rewritten.
TEST_F(Brv, ExistingOutputIsRewrittenInPlace) {
    writeFile(at("a.js"), "x  =  1");
    writeFile(at("out.js"), std::string(10000, 'z'));
    fs::permissions(at("out.js"), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    fs::create_hard_link(at("out.js"), at("other-name.js"));
    fs::create_symlink("out.js", at("link.js"));
    struct stat before {};
    ASSERT_EQ(::stat(at("out.js").c_str(), &before), 0);

    EXPECT_EQ(runBrv({"a.js", "out.js"}).status, 0);
    struct stat after {};
    ASSERT_EQ(::stat(at("out.js").c_str(), &after), 0);
    EXPECT_EQ(readFile(at("out.js")), "x=1");
    EXPECT_EQ(readFile(at("other-name.js")), "x=1");
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_nlink, 2u);

    writeFile(at("b.js"), "y  =  2");
    EXPECT_EQ(runBrv({"b.js", "link.js"}).status, 0);
    EXPECT_TRUE(fs::is_symlink(at("link.js")));
    EXPECT_EQ(readFile(at("out.js")), "y=2");
}

// The faults, with the progress text made by the pass and beside it: the
// same standard output, status and output file both ways, and the message
// after the last progress line.
TEST_F(Brv, FaultsGiveTheSameBytesWithTheProgressThreadAsWithout) {
    struct Fault {
        const char* what;
        std::string code;     // the script in a long page, in.htm
        std::string command;  // run in the folder; BRV is the program
        int status;
        std::string ending;  // of standard output, caught in .stdout
    };
    const std::string tail = "x = 1;\nreturn -1;\n";
    const std::vector<Fault> faults = {
        {"a stop", tail, "$BRV in.htm out.htm > .stdout", 1, "\rInternal error 1\n"},
        {"an output that cannot be opened", "a  b", "$BRV in.htm no/such/out.htm > .stdout", 1,
         "\rcan't write to no/such/out.htm"},
        {"an output that cannot be written", "a  b", "$BRV in.htm /dev/full > .stdout", 1, "\rcan't write to /dev/full"},
        {"a write cut short", "a  b",
         "{ prlimit --fsize=4 $BRV in.htm out.htm; echo $? > .status; } | cat > .stdout; exit $(cat .status)", 1,
         "\rcan't write to out.htm"},
        {"a full standard output", "a  b", "$BRV in.htm out.htm > /dev/full", 0, ""},
        {"a closed standard output", "a  b", "$BRV in.htm out.htm >&-", 0, ""},
        {"a closed pipe", "a  b", "$BRV in.htm out.htm | head -c 1 > .stdout", 0, "0"},
    };
    for (const Fault& fault : faults) {
        writeFile(at("in.htm"), longPage(fault.code));
        struct Result {
            int status;
            std::string out;
            bool outputLeft;
            std::string output;
        };
        std::vector<Result> results;
        for (const Way way : waysHere()) {
            writeFile(at("out.htm"), "keep me");
            const int status = runWay(way, [&] { return runShell(fault.command); });
            results.push_back({status, readFile(at(".stdout")), fs::exists(at("out.htm")), readFile(at("out.htm"))});
            fs::remove(at(".stdout"));
            const Result& r = results.back();
            EXPECT_EQ(r.status, fault.status) << fault.what << ", " << wayName(way);
            EXPECT_TRUE(r.out.ends_with(fault.ending)) << fault.what << ", " << wayName(way);
        }
        for (const Result& r : results) {
            EXPECT_EQ(r.status, results[0].status) << fault.what;
            EXPECT_TRUE(r.out == results[0].out) << fault.what << ": the progress text differs";
            EXPECT_TRUE(r.output == results[0].output) << fault.what << ": the output file differs";
        }
    }
}

// An input of 8 MiB or more is read in parts on several threads where there
// are three processors or more: every byte comes through in its place, as
// when it is read from the start on one. Here the start tag is one step,
// some 9 MiB of every byte value but ">", not a multiple of any part.
TEST_F(Brv, LongInputComesThroughWholeReadInParts) {
    std::string tag = "<script";
    for (std::uint32_t x = 1; tag.size() < (9 << 20) + 12345;) {
        x = x * 1103515245 + 12345;
        const char b = static_cast<char>(x >> 24);
        tag += b == '>' ? 'x' : b;
    }
    writeFile(at("in.htm"), tag + ">a  =  1;\n</script>\n");
    const std::string expected = tag + ">a=1\n</script>\n";
    std::vector<Outcome> runs;
    for (const Way way : waysHere()) {
        runs.push_back(runWay(way, [&] { return runBrv({"in.htm", "out.htm"}); }));
        EXPECT_EQ(runs.back().status, 0) << wayName(way);
        EXPECT_TRUE(readFile(at("out.htm")) == expected) << wayName(way);
        fs::remove(at("out.htm"));
    }
    for (const Outcome& r : runs) EXPECT_EQ(r.out, runs[0].out);
}

TEST_F(Brv, PageWithScripts) {
    const std::string page =
        "<p>Hi</p>\n<script>\n<!--\nfunction f(a) { return a; }\n//-->\n</script>\n<p>  bye  </p>\n";
    writeFile(at("page.htm"), page);
    const Outcome r = runBrv({"page.htm", "out.htm"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readFile(at("out.htm")),
              "<p>Hi</p>\n<script>\n<!--\nfunction f(a){return a;}//-->\n</script>\n<p>  bye  </p>\n");
}

}  // namespace
