// Google Benchmark of the pass on inputs held in memory: the ~10 MB script
// and page of the benchmark corpus (bench/make-corpus.sh), with the progress
// text thrown away or kept in a string. Bytes per second are input bytes.
// Also the progress text alone, for the library's emitter (ProgressText)
// beside the floor's (bench/count_lines.hpp), one line per byte of the script.
//
//   compact_bench [--corpus=DIR] [benchmark flags]
//
// DIR defaults to $BRV_BENCH_CORPUS, then to build/bench-corpus.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "brevimo/compact.hpp"
#include "compact/progress_text.hpp"
#include "count_lines.hpp"
#include "huge_area.hpp"

namespace {

std::string corpusFolder = "build/bench-corpus";

// The floor's block, taken at the start while huge pages are easy to get.
brv::bench::countlines::Block* block = nullptr;

const std::vector<unsigned char>& corpusFile(const std::string& name) {
    static std::vector<unsigned char> script, page;
    auto& bytes = name == "page.html" ? page : script;
    if (bytes.empty()) {
        std::ifstream file(corpusFolder + "/" + name, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    return bytes;
}

// Progress text that goes nowhere: only the call and the look at the block.
class Discard final : public brv::ProgressWriter {
public:
    void write(std::span<const unsigned char> text) override {
        benchmark::DoNotOptimize(text.data());
        bytes_ += text.size();
    }
    std::uint64_t bytes_ = 0;
};

// Progress text appended to a string that has room for all of it.
class Keep final : public brv::ProgressWriter {
public:
    explicit Keep(std::size_t room) { text_.reserve(room); }
    void write(std::span<const unsigned char> text) override {
        text_.append(reinterpret_cast<const char*>(text.data()), text.size());
    }
    void clear() { text_.clear(); }
    std::size_t size() const { return text_.size(); }

private:
    std::string text_;
};

template <class Writer>
void runPass(benchmark::State& state, std::span<const unsigned char> input, brv::ScanMode start, Writer& writer,
             std::uint64_t& progressBytes) {
    for (auto _ : state) {
        state.PauseTiming();
        brv::OutputText output;
        if (!output.reserveFor(input.size())) {
            state.SkipWithError("out of memory");
            return;
        }
        if constexpr (requires { writer.clear(); }) writer.clear();
        state.ResumeTiming();
        const brv::PassEnd end = brv::compactText(input, start, output, writer);
        benchmark::DoNotOptimize(output.bytes().data());
        state.PauseTiming();
        if (end != brv::PassEnd::Finished) {
            state.SkipWithError("the pass did not finish");
            return;
        }
        if constexpr (requires { writer.size(); }) progressBytes = writer.size();
        state.counters["output_bytes"] = static_cast<double>(output.size());
        state.ResumeTiming();
    }
}

void compact(benchmark::State& state, const std::string& name, bool keep) {
    const auto& input = corpusFile(name);
    if (input.empty()) {
        state.SkipWithError(("no " + corpusFolder + "/" + name + "; run bench/make-corpus.sh").c_str());
        return;
    }
    const brv::ScanMode start = brv::startModeFor(name);
    std::uint64_t progressBytes = 0;
    if (keep) {
        Keep writer(static_cast<std::size_t>(brv::bench::countLinesSize(input.size())));
        runPass(state, input, start, writer, progressBytes);
    } else {
        Discard writer;
        runPass(state, input, start, writer, progressBytes);
        if (state.iterations() > 0) progressBytes = writer.bytes_ / static_cast<std::uint64_t>(state.iterations());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(static_cast<std::uint64_t>(state.iterations()) * input.size()));
    state.counters["progress_bytes"] = static_cast<double>(progressBytes);
}

// The progress text alone for one line per byte of the script, to a writer
// that discards it: the library's emitter with the whole count as one run,
// and as back-to-back runs of `state.range(0)` lines, for the cost of a
// run (the pass ends one at each step of several bytes: comment openers,
// else, return, break; some 230 lines apart in the script), then the floor's.
void progressLine(benchmark::State& state) {
    const std::uint64_t count = corpusFile("script.js").size();
    const auto runLength = static_cast<std::uint64_t>(state.range(0));
    Discard writer;
    for (auto _ : state) {
        brv::ProgressText line(writer);
        if (runLength == 0) {
            line.run(0, count);
        } else {
            for (std::uint64_t at = 0; at < count; at += runLength)
                line.run(at, runLength < count - at ? runLength : count - at);
        }
        line.flush();
    }
    const auto iterations = static_cast<std::uint64_t>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(iterations * count));
    state.counters["progress_bytes"] = static_cast<double>(writer.bytes_ / iterations);
}

void floorCountLines(benchmark::State& state) {
    const std::uint64_t count = corpusFile("script.js").size();
    std::uint64_t bytes = 0;
    for (auto _ : state) {
        brv::bench::writeCountLines(count, *block, [&](const unsigned char* text, std::size_t size) {
            benchmark::DoNotOptimize(text);
            bytes += size;
        });
    }
    const auto iterations = static_cast<std::uint64_t>(state.iterations());
    state.SetBytesProcessed(static_cast<std::int64_t>(iterations * count));
    state.counters["progress_bytes"] = static_cast<double>(bytes / iterations);
}

}  // namespace

int main(int argc, char** argv) {
    void* room = brv::bench::hugeArea(sizeof(brv::bench::countlines::Block));
    if (room == nullptr) return 1;
    block = new (room) brv::bench::countlines::Block;
    if (const char* folder = std::getenv("BRV_BENCH_CORPUS"); folder != nullptr && *folder != '\0')
        corpusFolder = folder;
    std::vector<char*> args;
    for (int i = 0; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg.starts_with("--corpus="))
            corpusFolder = std::string(arg.substr(9));
        else
            args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    args.push_back(nullptr);
    benchmark::RegisterBenchmark("compact/script/discard", compact, std::string("script.js"), false)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("compact/script/keep", compact, std::string("script.js"), true)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("compact/page/discard", compact, std::string("page.html"), false)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    benchmark::RegisterBenchmark("compact/page/keep", compact, std::string("page.html"), true)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
    // run_length 0: the whole count in one run.
    benchmark::RegisterBenchmark("progress/ProgressText", progressLine)
        ->ArgName("run_length")->Arg(0)->Arg(16)->Arg(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("progress/floor_count_lines", floorCountLines)->Unit(benchmark::kMillisecond);
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
