// brv-check end to end, as a user runs it: small files in a fresh temporary
// folder, with the exact standard output and error and the exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "program_run.hpp"

namespace fs = std::filesystem;

namespace {

using program_run::Outcome;
using program_run::readFile;

class BrvCheck : public program_run::InTemporaryFolder {
protected:
    void TearDown() override {
        ::chmod(at("locked.js").c_str(), 0644);
        InTemporaryFolder::TearDown();
    }

    void write(const std::string& name, const std::string& bytes) const { program_run::writeFile(at(name), bytes); }
    Outcome run(const std::vector<std::string>& args) const { return runProgram(BRV_CHECK_PROGRAM, args); }
};

const std::string usage =
    "Brevimo " BRV_VERSION ": checks where brv would stop or change the code of scripts and web pages\n"
    "usage: brv-check FILE...\n";

TEST_F(BrvCheck, SafeFilesSayEachItsSummaryAndExitZero) {
    write("a.js", "var a = 1;\nfunction f(b) {\n  return a + b;\n}\n");
    write("p.html", "<p>  hi  </p>\n<script>\nvar  x = 1; // one\n</script>\n");
    const Outcome r = run({"a.js", "p.html"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "a.js: safe\np.html: safe\n");
    EXPECT_EQ(r.err, "");
}

TEST_F(BrvCheck, PlacesAreReportedWithTheirLinesAndAFileSummary) {
    write("stop.js", "function f() {\n  return -1;\n}\n");
    write("ok.js", "a = 1;\n");
    write("two.js", "if (a in b) c();\nx = {\n};\ny = 2;\n");
    const Outcome r = run({"stop.js", "ok.js", "two.js"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              "stop.js:2:10: error: brv stops here with \"Internal error 1\": \"-\" cannot follow the \"return\" at 2:3 "
              "(only ; [ ( { } a letter, a digit, a quote or a line break can); nothing after it can be compacted\n"
              "    input:  return -1;\n"
              "    output: none: brv stops here and writes no output file\n"
              "    write:  return (-1);\n"
              "stop.js: 1 place\n"
              "ok.js: safe\n"
              "two.js:1:5: error: words joined: \"a in b\" becomes \"ainb\"\n"
              "    input:  if (a in b) c();\n"
              "    output: if(ainb)c()\n"
              "    write:  if ((a) in (b)) c();\n"
              "two.js:3:2: error: statement end lost: the statement runs on into \"y\" on what was the next line\n"
              "    input:  };\\ny = 2;\n"
              "    output: x={}y=2\n"
              "    write:  };;\n"
              "two.js: 2 places\n");
}

// The name decides the mode as for brv: the same text is a page under
// another name, and its text outside script blocks is left alone.
TEST_F(BrvCheck, TheNameDecidesScriptOrPage) {
    write("x.js", "a  in  b\n");
    write("x.txt", "a  in  b\n");
    EXPECT_EQ(run({"x.js"}).status, 1);
    const Outcome page = run({"x.txt"});
    EXPECT_EQ(page.status, 0);
    EXPECT_EQ(page.out, "x.txt: safe\n");
}

// Names people give scripts that brv takes for pages get a warning, as brv
// copies such a file unchanged; the verdict is the page's.
TEST_F(BrvCheck, ScriptLikeNamesThatBrvTakesForPages) {
    for (const std::string name : {"m.mjs", "c.cjs", "u.JS", "x.jsx", "dir.js/m.Mjs"}) {
        SCOPED_TRACE(name);
        ::mkdir(at("dir.js").c_str(), 0755);
        write(name, "a  in  b\n");
        const Outcome r = run({name});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, name +
                             ":1:1: warning: brv takes this file for an HTML page, as its name does not end in "
                             "\".js\" (lower case): it copies the file unchanged but for any <script> blocks in it; "
                             "give it a name ending in \".js\" to compact it as a script\n" +
                             name + ": safe\n");
    }
    for (const std::string name : {"p.html", "x.json", "dir.js/p.html"}) {
        write(name, "a\n");
        EXPECT_EQ(run({name}).out, name + ": safe\n");
    }
}

TEST_F(BrvCheck, UnreadableFilesAndWrongCommandLinesExitTwo) {
    write("ok.js", "a = 1;\n");
    write("locked.js", "a = 1;\n");
    ::chmod(at("locked.js").c_str(), 0);
    fs::create_directory(at("dir.js"));
    struct Row {
        std::vector<std::string> args;
        std::string out;
        std::string err;
    };
    std::vector<Row> rows = {
        {{}, "", "brv-check: no file to check\n" + usage},
        {{"-x", "ok.js"}, "", "brv-check: unknown option -x (a file whose name starts with - can be given as ./-x)\n" + usage},
        {{"missing.js", "ok.js"}, "ok.js: safe\n", "brv-check: cannot read missing.js: No such file or directory\n"},
        {{"dir.js"}, "", "brv-check: cannot read dir.js: it is a directory\n"},
    };
    // Root reads any file: the permission row holds only for others.
    if (::geteuid() != 0)
        rows.push_back({{"locked.js"}, "", "brv-check: cannot read locked.js: Permission denied\n"});
    for (const Row& row : rows) {
        const Outcome r = run(row.args);
        EXPECT_EQ(r.status, 2) << row.err;
        EXPECT_EQ(r.out, row.out);
        EXPECT_EQ(r.err, row.err);
    }
}

TEST_F(BrvCheck, HelpAndVersion) {
    const Outcome help = run({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, usage);
    const Outcome version = run({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, "brv-check " BRV_VERSION "\n");
    write("--help", "a = 1;\n");
    const Outcome file = run({"--", "--help"});
    EXPECT_EQ(file.status, 0);
    EXPECT_EQ(file.out, "--help: safe\n");
}

// An empty file, and bytes that are no JavaScript at all, are checked like
// any other.
TEST_F(BrvCheck, AnyBytesGetAVerdict) {
    write("empty.js", "");
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    write("bytes.js", all + all);
    const Outcome empty = run({"empty.js"});
    EXPECT_EQ(empty.status, 0);
    EXPECT_EQ(empty.out, "empty.js: safe\n");
    const Outcome bytes = run({"bytes.js"});
    EXPECT_TRUE(bytes.status == 0 || bytes.status == 1);
    const std::size_t lastLine = bytes.out.rfind('\n', bytes.out.size() - 2);
    EXPECT_EQ(bytes.out.substr(lastLine == std::string::npos ? 0 : lastLine + 1, 10), "bytes.js: ");
    EXPECT_EQ(bytes.err, "");
}

#if defined(__SANITIZE_ADDRESS__)
#define BRV_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define BRV_UNDER_ASAN 1
#endif
#endif

// Memory running short is told, not a crash; the address checker needs
// all the address space, so that build leaves this out.
TEST_F(BrvCheck, MemoryShortIsTold) {
#ifdef BRV_UNDER_ASAN
    GTEST_SKIP() << "no address space limit under the address checker";
#else
    std::string big;
    while (big.size() < 20'000'000) big += "var o = {\n  k: 1\n};\nif (a in b) f(o);\n";
    write("big.js", big);
    const std::string command = "cd '" + dir_.string() + "' && ulimit -v 60000 && '" BRV_CHECK_PROGRAM
                                "' big.js >.stdout 2>.stderr";
    const int raw = std::system(command.c_str());
    EXPECT_EQ(WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, 2);
    EXPECT_EQ(readFile(at(".stderr")), "brv-check: out of memory checking big.js\n");
#endif
}

// The README's example page must stay safe: its set-up command runs
// brv-check on it and must end well.
TEST_F(BrvCheck, TheBundledExamplesAreSafe) {
    const Outcome r = run({EXAMPLES_DIR "/page.html", EXAMPLES_DIR "/script.js"});
    EXPECT_EQ(r.status, 0) << r.out;
}

}  // namespace
