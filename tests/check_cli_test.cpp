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
    "usage: brv-check [--fix | --diff] [-j N] [--format=text|json|sarif] [--color=auto|always|never] FILE...\n";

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
        {{"-j", "0", "ok.js"}, "", "brv-check: -j takes a number of threads from 1 to 1024, not \"0\"\n" + usage},
        {{"-jx", "ok.js"}, "", "brv-check: -j takes a number of threads from 1 to 1024, not \"x\"\n" + usage},
        {{"ok.js", "-j"}, "", "brv-check: -j takes a number of threads from 1 to 1024, not \"\"\n" + usage},
        {{"--format=xml", "ok.js"}, "", "brv-check: --format is text, json or sarif, not \"xml\"\n" + usage},
        {{"--color=red", "ok.js"}, "", "brv-check: --color is auto, always or never, not \"red\"\n" + usage},
        {{"--diff", "--format=json", "ok.js"}, "", "brv-check: --diff writes a diff, in no other format\n" + usage},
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

// For tools: JSON lines (a place an object, then the file's summary) and
// one SARIF log; in colour on request, with a caret under the place, never
// where NO_COLOR asks for none and no colour is asked for.
TEST_F(BrvCheck, ReportsForToolsAndInColour) {
    write("a.js", "var a = 1;\nif (a in b) x();\n");
    write("s.js", "var s = \"\\u00e9\xff\";\n");
    const Outcome json = run({"--format=json", "a.js", "s.js"});
    EXPECT_EQ(json.status, 1);
    EXPECT_EQ(json.out,
              "{\"file\":\"a.js\",\"line\":2,\"column\":5,\"endLine\":2,\"endColumn\":11,\"offset\":15,"
              "\"endOffset\":21,\"kind\":\"words-joined\",\"message\":\"words joined: \\\"a in b\\\" becomes "
              "\\\"ainb\\\"\",\"input\":\"if (a in b) x();\",\"output\":\"if(ainb)x()\",\"rewrite\":\"if ((a) in "
              "(b)) x();\",\"note\":null,\"fixes\":[{\"offset\":15,\"endOffset\":21,\"with\":\"(a) in (b)\"}]}\n"
              "{\"file\":\"a.js\",\"summary\":true,\"places\":1,\"safe\":false}\n"
              "{\"file\":\"s.js\",\"summary\":true,\"places\":0,\"safe\":true}\n");
    const Outcome sarif = run({"--format=sarif", "a.js"});
    EXPECT_EQ(sarif.status, 1);
    for (const std::string part :
         {"\"version\":\"2.1.0\"", "{\"id\":\"words-joined\",\"shortDescription\":{\"text\":",
          "\"ruleId\":\"words-joined\",\"ruleIndex\":1,\"level\":\"error\"",
          "\"region\":{\"startLine\":2,\"startColumn\":5,\"endLine\":2,\"endColumn\":11,\"byteOffset\":15,"
          "\"byteLength\":6,",
          "\"replacements\":[{\"deletedRegion\":{\"byteOffset\":15,\"byteLength\":6},\"insertedContent\":{"
          "\"text\":\"(a) in (b)\"}}]"})
        EXPECT_NE(sarif.out.find(part), std::string::npos) << part;
    const std::string plain = run({"a.js"}).out;
    const std::string red = run({"--color=always", "a.js"}).out;
    EXPECT_EQ(red,
              "\033[1ma.js:2:5:\033[0m \033[1;31merror:\033[0m \033[1mwords joined: \"a in b\" becomes \"ainb\"\033[0m\n"
              "    input:  if (a in b) x();\n"
              "                \033[1;32m^\033[0m\n"
              "    output: if(ainb)x()\n"
              "    write:  if ((a) in (b)) x();\n"
              "a.js: 1 place\n");
    EXPECT_EQ(run({"--color=never", "a.js"}).out, plain);
    EXPECT_EQ(run({"--color=auto", "a.js"}).out, plain);  // not a terminal
    ::setenv("NO_COLOR", "1", 1);
    EXPECT_EQ(run({"--color=always", "a.js"}).out, red);
    ::unsetenv("NO_COLOR");
}

// Files are checked on several threads together, and a large file's pieces
// too; the reports come in the order of the files, the same for any number.
TEST_F(BrvCheck, AnyNumberOfThreadsGivesTheSameReports) {
    std::vector<std::string> names;
    for (int k = 0; k < 12; ++k) {
        names.push_back("f" + std::to_string(k) + ".js");
        write(names.back(), k % 3 == 0 ? "a = 1;\n" : "if (a in b) x();\nreturn -" + std::to_string(k) + ";\n");
    }
    std::string large;
    for (int k = 0; k < 8'000; ++k) large += "function g" + std::to_string(k) + "(a, b) {\n  return a in b;\n}\n";
    write("large.js", large);
    names.insert(names.begin() + 5, "large.js");
    names.insert(names.begin() + 3, "missing.js");
    const auto withThreads = [&names](const std::string& j) {
        std::vector<std::string> args = {j};
        args.insert(args.end(), names.begin(), names.end());
        return args;
    };
    const Outcome one = run(withThreads("-j1"));
    EXPECT_EQ(one.status, 2);
    for (const std::string j : {"-j3", "-j16"}) {
        const Outcome many = run(withThreads(j));
        EXPECT_EQ(many.out, one.out) << j;
        EXPECT_EQ(many.err, one.err) << j;
        EXPECT_EQ(many.status, one.status) << j;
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

// --fix makes every checked rewrite in the file, reports what is left at its
// place in the fixed file, and ends each file with what it did; a file
// fixed to safe then compacts with brv.
TEST_F(BrvCheck, FixMakesTheRewritesAndTellsWhatIsLeft) {
    write("all.js", "function f() {\n  return -1;\n}\nvar o = {\n  a: 1\n};\nif (a in o) f();\n");
    write("some.js", "rreturn = 1;\nx = a in b;\n");
    write("safe.js", "a = 1;\n");
    const Outcome r = run({"--fix", "all.js", "some.js", "safe.js"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(readFile(at("all.js")),
              "function f() {\n  return (-1);\n}\nvar o = {\n  a: 1\n};;\nif ((a) in (o)) f();\n");
    EXPECT_EQ(readFile(at("some.js")), "rreturn = 1;\nx = (a) in (b);\n");
    EXPECT_EQ(readFile(at("safe.js")), "a = 1;\n");
    EXPECT_EQ(r.out,
              "all.js: fixed 3 places, safe\n"
              "some.js:1:9: error: brv stops here with \"Internal error 1\": the \"return\" inside \"rreturn\" at 1:2 "
              "counts as the keyword, and \"=\" cannot follow it; nothing after it can be compacted\n"
              "    input:  rreturn = 1;\n"
              "    output: none: brv stops here and writes no output file\n"
              "    write:  rReturn = 1;\n"
              "    note:   rename it everywhere it is used\n"
              "some.js: fixed 1 place, 1 left\n"
              "safe.js: fixed 0 places, safe\n");
    EXPECT_EQ(runProgram(BRV_PROGRAM, {"all.js", "all.min.js"}).status, 0);
    // Nothing more to do: the second run changes nothing.
    const Outcome again = run({"--fix", "all.js"});
    EXPECT_EQ(again.status, 0);
    EXPECT_EQ(again.out, "all.js: fixed 0 places, safe\n");
}

// The file is replaced whole: through a symbolic link the file it names,
// the link kept; the mode kept; no temporary file left beside it.
TEST_F(BrvCheck, FixReplacesTheFileKeepingItsModeAndLinks) {
    fs::create_directory(at("src"));
    write("src/a.js", "x = a in b;\n");
    ::chmod(at("src/a.js").c_str(), 0751);
    fs::create_symlink("src/a.js", at("link.js"));
    const Outcome r = run({"--fix", "link.js"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "link.js: fixed 1 place, safe\n");
    EXPECT_TRUE(fs::is_symlink(at("link.js")));
    EXPECT_EQ(readFile(at("src/a.js")), "x = (a) in (b);\n");
    struct stat info {};
    ASSERT_EQ(::stat(at("src/a.js").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0751u);
    EXPECT_EQ(std::distance(fs::directory_iterator(at("src")), fs::directory_iterator()), 1);
}

// A full disk: --fix leaves the file byte for byte as it was, leaves no
// temporary file and exits 2. Needs a small filesystem of its own, so it
// runs only where this process may mount one.
TEST_F(BrvCheck, FixOnAFullDiskLeavesTheFileAsItWas) {
    const fs::path small = at("small");
    fs::create_directory(small);
    const std::string mount = "mount -t tmpfs -o size=64k tmpfs '" + small.string() + "' 2>/dev/null";
    if (::geteuid() != 0 || std::system(mount.c_str()) != 0) GTEST_SKIP() << "cannot mount a small filesystem here";
    std::string script;
    while (script.size() < 40000) script += "a = 1;\n";
    script += "x = a in b;\n";
    write("small/big.js", script);
    const Outcome r = run({"--fix", "small/big.js"});
    const std::string kept = readFile(small / "big.js");
    const auto files = std::distance(fs::directory_iterator(small), fs::directory_iterator());
    std::system(("umount '" + small.string() + "'").c_str());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "brv-check: cannot write small/big.js: No space left on device (it is left as it was)\n");
    EXPECT_TRUE(kept == script) << "the file was changed";
    EXPECT_EQ(files, 1);
}

// --diff changes nothing and prints what --fix would write, as a diff that
// patch -p0 (and git apply -p0, where git is installed) applies from where
// brv-check ran: names with a blank, a last line without a line feed.
TEST_F(BrvCheck, DiffAppliesAndGivesWhatFixWrites) {
    std::string long_;
    for (int k = 0; k < 30; ++k) long_ += "y" + std::to_string(k) + " = " + std::to_string(k) + ";\n";
    const std::string a = "x = a in b;\n" + long_ + "var o = {\n  a: 1\n};\nf(o);\n" + long_ + "return -1";
    const std::string page = "<p>a</p>\n<script>\nx(); // c </script>\n<p>b</p>\n<script>y();</script>\n";
    fs::create_directory(at("d"));
    write("d/a b.js", a);
    write("p.html", page);
    write("safe.js", "a = 1;\n");
    const Outcome diff = run({"--diff", "d/a b.js", "p.html", "safe.js"});
    EXPECT_EQ(diff.status, 0) << diff.out;
    EXPECT_EQ(readFile(at("d/a b.js")), a);
    EXPECT_EQ(readFile(at("p.html")), page);
    write("changes.diff", diff.out);
    const Outcome fix = run({"--fix", "d/a b.js", "p.html", "safe.js"});
    EXPECT_EQ(fix.status, 0) << fix.out;
    const std::string fixedA = readFile(at("d/a b.js"));
    const std::string fixedPage = readFile(at("p.html"));
    EXPECT_NE(fixedA, a);
    EXPECT_NE(fixedPage, page);
    const auto appliesWith = [&](const std::string& tool) {
        write("d/a b.js", a);
        write("p.html", page);
        EXPECT_EQ(std::system(("cd '" + dir_.string() + "' && " + tool + " < changes.diff >/dev/null").c_str()), 0)
            << tool;
        EXPECT_EQ(readFile(at("d/a b.js")), fixedA) << tool;
        EXPECT_EQ(readFile(at("p.html")), fixedPage) << tool;
    };
    if (std::system("command -v patch >/dev/null") == 0) appliesWith("patch -p0");
    if (std::system("command -v git >/dev/null") == 0) appliesWith("git apply -p0");
}

TEST_F(BrvCheck, FixAndDiffTogetherAreRefused) {
    write("a.js", "x = a in b;\n");
    const Outcome r = run({"--fix", "--diff", "a.js"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "brv-check: --fix and --diff cannot be given together\n" + usage);
    EXPECT_EQ(readFile(at("a.js")), "x = a in b;\n");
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
