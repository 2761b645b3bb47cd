// brv-check end to end, as a user runs it: small files in a fresh temporary
// folder, with the exact standard output and error and the exit status.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "json_value.hpp"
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
        {{"--format=xml", "ok.js"}, "", "brv-check: unknown report form xml (text, json or sarif)\n" + usage},
        {{"--color=sometimes", "ok.js"}, "", "brv-check: unknown colour choice sometimes (auto, always or never)\n" + usage},
        {{"--format", "ok.js"}, "", "brv-check: unknown option --format (a file whose name starts with - can be given as ./--format)\n" + usage},
        {{"-j", "0", "ok.js"}, "", "brv-check: -j takes a number of threads from 1 to 1024, not \"0\"\n" + usage},
        {{"-jx", "ok.js"}, "", "brv-check: -j takes a number of threads from 1 to 1024, not \"x\"\n" + usage},
        {{"ok.js", "-j"}, "", "brv-check: -j takes a number of threads from 1 to 1024, not \"\"\n" + usage},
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
// brv-check ran: names with a blank, a last line without a line feed, a
// file given as ./p.html, and given twice (diffed once).
TEST_F(BrvCheck, DiffAppliesAndGivesWhatFixWrites) {
    std::string long_;
    for (int k = 0; k < 30; ++k) long_ += "y" + std::to_string(k) + " = " + std::to_string(k) + ";\n";
    const std::string a = "x = a in b;\n" + long_ + "var o = {\n  a: 1\n};\nf(o);\n" + long_ + "return -1";
    const std::string page = "<p>a</p>\n<script>\nx(); // c </script>\n<p>b</p>\n<script>y();</script>\n";
    fs::create_directory(at("d"));
    write("d/a b.js", a);
    write("p.html", page);
    write("safe.js", "a = 1;\n");
    const Outcome diff = run({"--diff", "d/a b.js", "./p.html", "p.html", "safe.js"});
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

// A file fixed in thousands of places far apart gets a hunk for each, not
// one change from the first to the last (and the diff takes memory in step
// with the file, not with the square of its changes).
TEST_F(BrvCheck, DiffOfManyFixesFarApartHasAHunkForEach) {
    constexpr int fixes = 2100;
    std::string text;
    for (int k = 0; k < fixes; ++k) {
        text += "x" + std::to_string(k) + " = a in b;\n";
        for (int j = 0; j < 7; ++j) text += "y" + std::to_string(k) + "_" + std::to_string(j) + " = 1;\n";
    }
    write("many.js", text);
    const Outcome diff = run({"--diff", "many.js"});
    EXPECT_EQ(diff.status, 0);
    std::size_t hunks = 0;
    for (std::size_t at = diff.out.find("\n@@ "); at != std::string::npos; at = diff.out.find("\n@@ ", at + 1)) ++hunks;
    EXPECT_EQ(hunks, std::size_t{fixes});
}

// Each line of a JSON report, parsed strictly; a line that is not one JSON
// object fails the test.
std::vector<json_value::Value> jsonLines(const std::string& out) {
    std::vector<json_value::Value> lines;
    for (std::size_t at = 0; at < out.size();) {
        const std::size_t end = out.find('\n', at);
        EXPECT_NE(end, std::string::npos) << "the last line has no line feed";
        const std::string line = out.substr(at, end - at);
        const auto value = json_value::parse(line);
        EXPECT_TRUE(value && value->type == json_value::Value::Type::Object) << line;
        if (value) lines.push_back(*value);
        at = end == std::string::npos ? out.size() : end + 1;
    }
    return lines;
}

// The byte offset of a 1-based line and byte column.
std::uint64_t offsetOf(const std::string& text, std::uint64_t line, std::uint64_t column) {
    std::uint64_t at = 0;
    for (std::uint64_t l = 1; l < line; ++l) at = text.find('\n', at) + 1;
    return at + column - 1;
}

// A text with the fixes of a JSON place made: the byte ranges replaced,
// from the last.
std::string withFixes(std::string text, const json_value::Value& place) {
    std::vector<const json_value::Value*> fixes;
    for (const auto& fix : place["fixes"].items) fixes.push_back(&fix);
    std::sort(fixes.begin(), fixes.end(), [](auto* a, auto* b) { return (*a)["from"].number > (*b)["from"].number; });
    for (const auto* fix : fixes) {
        const auto from = (*fix)["from"].count(), to = (*fix)["to"].count();
        text.replace(from, to - from, (*fix)["text"].text);
    }
    return text;
}

// One object a line, the places of each file then its summary, in the
// order of the files; offsets, lines and columns that agree with the file's
// bytes; fixes whose byte ranges, made in the file, make it safe; snippets
// of bytes that are not UTF-8 still read as JSON.
TEST_F(BrvCheck, JsonGivesEachPlaceAndEachFileSummaryOneObjectALine) {
    write("two.js", "if (a in b) c();\nx = {\n};\ny = 2;\n");
    write("ok.js", "a = 1;\n");
    write("p.html", "<p>\xe9t\xe9</p>\n<script>\nvar s = \"\xff\x01\\n\"; if (a in b) f();\n</script>\n");
    write("w.mjs", "a = 1;\n");
    const Outcome r = run({"--format=json", "two.js", "ok.js", "p.html", "w.mjs"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    const auto lines = jsonLines(r.out);
    std::vector<std::string> order;
    for (const auto& line : lines) order.push_back(line["type"].text + " " + line["file"].text);
    EXPECT_EQ(order, (std::vector<std::string>{"place two.js", "place two.js", "summary two.js", "summary ok.js",
                                               "place p.html", "summary p.html", "warning w.mjs", "summary w.mjs"}));
    std::map<std::string, std::string> fixed;
    for (const auto& line : lines) {
        const std::string file = line["file"].text;
        if (line["type"].text == "summary") {
            const auto places = std::count_if(lines.begin(), lines.end(), [&](const auto& l) {
                return l["type"].text == "place" && l["file"].text == file;
            });
            EXPECT_EQ(line["places"].count(), static_cast<std::uint64_t>(places)) << file;
            continue;
        }
        if (line["type"].text != "place") continue;
        const std::string bytes = readFile(at(file));
        EXPECT_EQ(line["offset"].count(), offsetOf(bytes, line["line"].count(), line["column"].count())) << file;
        EXPECT_EQ(line["endOffset"].count(), offsetOf(bytes, line["endLine"].count(), line["endColumn"].count()));
        EXPECT_LE(line["offset"].count(), line["endOffset"].count());
        EXPECT_EQ(line["kind"].text, file == "p.html" ? "words-joined" : line["line"].count() == 1 ? "words-joined"
                                                                                                 : "statement-end-lost");
        EXPECT_FALSE(line["fixes"].items.empty()) << file;
        fixed[file] = withFixes(fixed.count(file) ? fixed[file] : bytes, line);
    }
    // The offsets are the file's bytes, whatever the text before: the fixes,
    // made each in turn from the last place, leave nothing to report.
    for (const auto& [file, text] : fixed) {
        write("fixed-" + file, text);
        EXPECT_EQ(run({"fixed-" + file}).out, "fixed-" + file + ": safe\n") << text;
    }
    // The page's snippet: its byte 0xFF as U+FFFD, the control byte and the
    // backslashes as the text report writes them.
    EXPECT_NE(lines[4]["input"].text.find("\"\xef\xbf\xbd\\x01\\\\n\""), std::string::npos) << lines[4]["input"].text;
    EXPECT_EQ(lines[6]["line"].count(), 1u);
    EXPECT_NE(lines[6]["message"].text.find("HTML page"), std::string::npos);
}

// With --fix, the places left are reported in the fixed file's lines and
// columns, and the file's summary says how many were fixed; --diff prints
// only a diff, so it takes no other form.
TEST_F(BrvCheck, JsonAfterFixAndRefusedWithDiff) {
    write("some.js", "x = a in b;\nrreturn = 1;\n");
    const Outcome r = run({"--fix", "--format=json", "some.js"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(readFile(at("some.js")), "x = (a) in (b);\nrreturn = 1;\n");
    const auto lines = jsonLines(r.out);
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0]["kind"].text, "stop");
    EXPECT_EQ(lines[0]["offset"].count(), std::string("x = (a) in (b);\nrreturn ").size());
    EXPECT_EQ(lines[0]["line"].count(), 2u);
    EXPECT_EQ(lines[0]["output"].type, json_value::Value::Type::Null);
    EXPECT_EQ(lines[0]["note"].text, "rename it everywhere it is used");
    EXPECT_EQ(lines[1]["type"].text, "summary");
    EXPECT_EQ(lines[1]["fixed"].count(), 1u);
    EXPECT_EQ(lines[1]["places"].count(), 1u);
    const Outcome diff = run({"--diff", "--format=json", "some.js"});
    EXPECT_EQ(diff.status, 2);
    EXPECT_EQ(diff.out, "");
    EXPECT_EQ(diff.err, "brv-check: --diff prints a diff only, not a report in another form\n" + usage);
}

// The fixes of SARIF results made in a text: each replacement's byte range,
// from the last.
std::string withSarifFixes(std::string text, const std::vector<const json_value::Value*>& results) {
    std::vector<const json_value::Value*> replacements;
    for (const auto* result : results)
        for (const auto& fix : (*result)["fixes"].items)
            for (const auto& change : fix["artifactChanges"].items)
                for (const auto& replacement : change["replacements"].items) replacements.push_back(&replacement);
    std::sort(replacements.begin(), replacements.end(), [](auto* a, auto* b) {
        return (*a)["deletedRegion"]["byteOffset"].number > (*b)["deletedRegion"]["byteOffset"].number;
    });
    for (const auto* r : replacements)
        text.replace((*r)["deletedRegion"]["byteOffset"].count(), (*r)["deletedRegion"]["byteLength"].count(),
                     (*r)["insertedContent"]["text"].text);
    return text;
}

// One SARIF log for the run: a rule for each kind with its help, each
// result naming its rule and its region (lines as editors count them, with
// a carriage return alone ending one; columns in UTF-16 code units; the same
// bytes as the JSON form), fixes that make the file safe, the warning as a
// warning, and a file that could not be read as the run's notification.
TEST_F(BrvCheck, SarifGivesRulesRegionsAndFixes) {
    write("two.js", "if (a in b) c();\nx = {\n};\ny = 2;\n");
    write("unicode.js", "var s = \"\xc3\xa9\xf0\x9f\x98\x80\"; if (a in b) f();\r\nif (c in d) g();\r\nx = 1;\rif (e in f) h();\n");
    write("w.mjs", "a = 1;\n");
    const Outcome r = run({"--format=sarif", "two.js", "unicode.js", "w.mjs", "missing.js"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "brv-check: cannot read missing.js: No such file or directory\n");
    const auto log = json_value::parse(r.out);
    ASSERT_TRUE(log) << r.out;
    EXPECT_EQ((*log)["version"].text, "2.1.0");
    const auto& run0 = (*log)["runs"][0];
    const auto& rules = run0["tool"]["driver"]["rules"].items;
    ASSERT_EQ(rules.size(), 11u);
    std::set<std::string> ids;
    for (const auto& rule : rules) {
        ids.insert(rule["id"].text);
        EXPECT_FALSE(rule["help"]["text"].text.empty()) << rule["id"].text;
        EXPECT_NE(rule["id"].text, rule["name"].text);
    }
    EXPECT_EQ(ids.size(), rules.size());
    EXPECT_EQ(run0["columnKind"].text, "utf16CodeUnits");

    std::map<std::string, std::vector<const json_value::Value*>> byFile;
    std::vector<std::string> regions;
    for (const auto& result : run0["results"].items) {
        const auto& rule = rules.at(result["ruleIndex"].count());
        EXPECT_EQ(rule["id"].text, result["ruleId"].text);
        EXPECT_EQ(result["level"].text, rule["defaultConfiguration"]["level"].text);
        const auto& where = result["locations"][0]["physicalLocation"];
        EXPECT_EQ(where["artifactLocation"]["uriBaseId"].text, "%SRCROOT%");
        const auto& region = where["region"];
        byFile[where["artifactLocation"]["uri"].text].push_back(&result);
        regions.push_back(where["artifactLocation"]["uri"].text + " " + result["ruleId"].text + " " +
                          std::to_string(region["startLine"].count()) + ":" +
                          std::to_string(region["startColumn"].count()) + "-" +
                          std::to_string(region["endLine"].count()) + ":" + std::to_string(region["endColumn"].count()) +
                          " @" + std::to_string(region["byteOffset"].count()) + "+" +
                          std::to_string(region["byteLength"].count()));
    }
    EXPECT_EQ(regions, (std::vector<std::string>{
                           "two.js words-joined 1:5-1:11 @4+6",
                           "two.js statement-end-lost 3:2-3:3 @24+1",
                           "unicode.js words-joined 1:20-1:26 @22+6",
                           "unicode.js words-joined 2:5-2:11 @40+6",
                           "unicode.js words-joined 4:5-4:11 @65+6",
                           "w.mjs taken-for-page 1:1-1:1 @0+0",
                       }));
    // The same bytes as the JSON form gives.
    std::vector<std::string> jsonRegions;
    for (const auto& line : jsonLines(run({"--format=json", "two.js", "unicode.js"}).out))
        if (line["type"].text == "place")
            jsonRegions.push_back(std::to_string(line["offset"].count()) + "+" +
                                  std::to_string(line["endOffset"].count() - line["offset"].count()));
    EXPECT_EQ(jsonRegions, (std::vector<std::string>{"4+6", "24+1", "22+6", "40+6", "65+6"}));
    for (const std::string file : {"two.js", "unicode.js"}) {
        write("fixed-" + file, withSarifFixes(readFile(at(file)), byFile[file]));
        EXPECT_EQ(run({"fixed-" + file}).out, "fixed-" + file + ": safe\n");
    }
    const auto& invocation = run0["invocations"][0];
    EXPECT_FALSE(invocation["executionSuccessful"].boolean);
    ASSERT_EQ(invocation["toolExecutionNotifications"].items.size(), 1u);
    EXPECT_EQ(invocation["toolExecutionNotifications"][0]["message"]["text"].text,
              "cannot read missing.js: No such file or directory");

    // After --fix: the places left, and what was fixed as a note.
    write("some.js", "x = a in b;\nrreturn = 1;\n");
    const Outcome fixed = run({"--fix", "--format=sarif", "some.js"});
    EXPECT_EQ(fixed.status, 1);
    const auto after = json_value::parse(fixed.out);
    ASSERT_TRUE(after) << fixed.out;
    const auto& run1 = (*after)["runs"][0];
    ASSERT_EQ(run1["results"].items.size(), 1u);
    EXPECT_EQ(run1["results"][0]["ruleId"].text, "stop");
    EXPECT_EQ(run1["results"][0]["locations"][0]["physicalLocation"]["region"]["startLine"].count(), 2u);
    EXPECT_TRUE(run1["invocations"][0]["executionSuccessful"].boolean);
    EXPECT_EQ(run1["invocations"][0]["toolExecutionNotifications"][0]["message"]["text"].text,
              "some.js: fixed 1 place, 1 left");
}

// --color=always: the compiler's colours and the caret lines, even into a
// file; the plain text otherwise, byte for byte (the tests above).
TEST_F(BrvCheck, ColourAlwaysPaintsTheReport) {
    write("n.js", "rreturn = 1;\n");
    write("w.mjs", "a = 1;\n");
    const Outcome r = run({"--color=always", "n.js", "w.mjs"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "\x1b[1mn.js:1:9:\x1b[0m \x1b[1;31merror:\x1b[0m brv stops here with \"Internal error 1\": the \"return\" "
              "inside \"rreturn\" at 1:2 counts as the keyword, and \"=\" cannot follow it; nothing after it can be "
              "compacted\n"
              "    1 | rreturn = 1;\n"
              "      |         \x1b[1;32m^\x1b[0m\n"
              "    input:  rreturn = 1;\n"
              "    output: none: brv stops here and writes no output file\n"
              "    write:  \x1b[32mrReturn = 1;\x1b[0m\n"
              "    \x1b[1;36mnote:\x1b[0m   rename it everywhere it is used\n"
              "n.js: 1 place\n"
              "\x1b[1mw.mjs:1:1:\x1b[0m \x1b[1;35mwarning:\x1b[0m brv takes this file for an HTML page, as its name "
              "does not end in \".js\" (lower case): it copies the file unchanged but for any <script> blocks in it; "
              "give it a name ending in \".js\" to compact it as a script\n"
              "w.mjs: safe\n");
}

// On a terminal (a pseudo-terminal made by script(1)): the caret lines
// always, colour unless NO_COLOR is set to something, the terminal is dumb
// or --color=never says so; into a pipe, the plain text whatever is set.
TEST_F(BrvCheck, ColourAndCaretsOnATerminalOnly) {
    write("a.js", "if (a in b) c();\n");
    const std::string plain = run({"a.js"}).out;
    EXPECT_EQ(plain.find('\x1b'), std::string::npos);
    EXPECT_EQ(plain.find(" | "), std::string::npos);
    EXPECT_EQ(run({"--color=never", "a.js"}).out, plain);
    EXPECT_EQ(run({"--color=auto", "a.js"}).out, plain);
    if (std::system("script -qec true /dev/null >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "script(1) is missing, or cannot make a terminal here";
    const struct {
        std::string environment;
        std::string option;
        bool colour;
    } rows[] = {
        {"TERM=xterm", "", true},
        {"TERM=xterm", "--color=auto", true},
        {"TERM=xterm NO_COLOR=", "", true},
        {"TERM=xterm NO_COLOR=1", "", false},
        {"TERM=dumb", "", false},
        {"TERM=xterm", "--color=never", false},
        {"TERM=dumb NO_COLOR=1", "--color=always", true},
    };
    for (const auto& row : rows) {
        const std::string command = "cd '" + dir_.string() + "' && env -u NO_COLOR " + row.environment +
                                    " script -qec \"'" BRV_CHECK_PROGRAM "' " + row.option + " a.js\" /dev/null > .tty";
        // script(1) exits with brv-check's status: 1, a place found.
        const int raw = std::system(command.c_str());
        ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 1) << command;
        std::string shown = readFile(at(".tty"));
        // The terminal writes each line feed as CR LF.
        for (std::size_t cr; (cr = shown.find("\r\n")) != std::string::npos;) shown.erase(cr, 1);
        EXPECT_NE(shown.find("    1 | if (a in b) c();\n      |     "), std::string::npos) << row.environment << shown;
        EXPECT_EQ(shown.find("\x1b[1;31merror:") != std::string::npos, row.colour) << row.environment << row.option;
        EXPECT_EQ(shown.find('\x1b') != std::string::npos, row.colour) << row.environment << row.option;
    }
}

// Real libraries, where Debian's packages are installed: one --fix makes
// each safe, and brv then compacts it.
TEST_F(BrvCheck, RealLibrariesComeThroughOneFix) {
    const std::vector<std::string> libraries = {"/usr/share/javascript/jquery/jquery.js",
                                                "/usr/share/javascript/jquery-flot/jquery.flot.js",
                                                "/usr/share/doc/libjs-jquery-flot-docs/examples/globalize.js"};
    std::size_t tried = 0;
    for (const std::string& library : libraries) {
        if (!fs::exists(library)) continue;
        ++tried;
        SCOPED_TRACE(library);
        fs::copy_file(library, at("lib.js"), fs::copy_options::overwrite_existing);
        const Outcome fix = run({"--fix", "lib.js"});
        EXPECT_EQ(fix.status, 0) << fix.out << fix.err;
        EXPECT_TRUE(fix.out.ends_with(" places, safe\n")) << fix.out;
        EXPECT_EQ(runProgram(BRV_PROGRAM, {"lib.js", "lib.min.js"}).status, 0);
    }
    if (tried == 0) GTEST_SKIP() << "libjs-jquery, libjs-jquery-flot and libjs-jquery-flot-docs are not installed";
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
