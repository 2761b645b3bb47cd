// The progress text made and written on a thread beside the pass gives the
// same end, output and text as the pass that makes its own, by every
// engine: through a queue filled many times over, and up to a stop.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/progress_thread.hpp"
#include "pass_run.hpp"

namespace brv {
namespace {

PassRun runBeside(std::span<const unsigned char> input, ScanMode start, Engine engine) {
    OutputText output;
    CapturedProgress progress;
    ProgressThread beside(progress);
    EXPECT_TRUE(beside.start());
    const PassResult result = compactWith(engine, input, start, output, beside);
    beside.finish();
    const auto bytes = output.bytes();
    return {result.end, result.offset, std::string(bytes.begin(), bytes.end()), progress.text()};
}

std::string repeated(const std::string& piece, std::size_t times) {
    std::string text;
    text.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

TEST(ProgressThread, SameTextAsThePassMakesItself) {
    struct Case {
        const char* what;
        ScanMode start;
        std::string input;
    };
    // Every comment is two steps of two bytes, so each makes two runs: some
    // 160 000 runs fill the queue of 16 batches of 4096 twice over, and the
    // offsets run past the fixed text and through several tables.
    const std::string manyRuns = repeated("a = 1; /* c */ b = '\\\n';\n", 40000);
    const std::vector<Case> cases = {
        {"empty", ScanMode::Code, ""},
        {"one-byte steps only", ScanMode::Code, "abc"},
        {"a stop", ScanMode::Code, "x = 1;\nreturn -1;\n"},
        {"many runs", ScanMode::Code, manyRuns},
        {"many runs, then a stop", ScanMode::Code, manyRuns + "return !x;" + manyRuns},
        {"a page", ScanMode::Markup, repeated("<p>a  b</p><script type=x>f( 1 ) // c\n</script>", 20000)},
    };
    for (const Case& c : cases) {
        const std::span<const unsigned char> input{reinterpret_cast<const unsigned char*>(c.input.data()), c.input.size()};
        for (const Engine engine : runnableEngines()) {
            const PassRun alone = runPass(input, c.start, engine);
            const PassRun beside = runBeside(input, c.start, engine);
            EXPECT_EQ(beside.end, alone.end) << c.what << ", " << engineName(engine);
            EXPECT_EQ(beside.offset, alone.offset) << c.what << ", " << engineName(engine);
            EXPECT_TRUE(beside.output == alone.output) << c.what << ", " << engineName(engine);
            EXPECT_TRUE(beside.progress == alone.progress) << c.what << ", " << engineName(engine);
        }
    }
}

}  // namespace
}  // namespace brv
