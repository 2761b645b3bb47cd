// compactText: the pass over the whole input, by the best engine this
// processor runs.
#include "brevimo/compact.hpp"

#include <algorithm>
#include <vector>

#include "compact/engines.hpp"
#include "compact/pass_state.hpp"
#include "compact/processor.hpp"
#include "compact/progress_text.hpp"
#include "compact/step_machine.hpp"

namespace brv {

PassEnd runSteps(StepMachine& machine, std::uint64_t until) {
    rules::Tail out = machine.tail();
    PassEnd end = PassEnd::Finished;
    while (end == PassEnd::Finished && machine.cursor() < until) end = machine.step(out);
    machine.endRun(out);
    return end;
}

namespace {

PassEnd runEngine(Engine engine, StepMachine& machine, std::uint64_t until) {
    return engine == Engine::Avx2 && engineRuns(engine) ? runAvx2(machine, until) : runSteps(machine, until);
}

}  // namespace

bool engineRuns(Engine engine) {
    switch (engine) {
        case Engine::StepMachine: return true;
        case Engine::Avx2: return processorRunsAvx2();
    }
    return false;
}

Engine bestEngine() {
    static const Engine best = [] {
        Engine fastest = Engine::StepMachine;
        for (const EngineName& e : engines)
            if (engineRuns(e.engine)) fastest = e.engine;
        return fastest;
    }();
    return best;
}

ScanMode startModeFor(std::string_view fileName) {
    return fileName.ends_with(".js") ? ScanMode::Code : ScanMode::Markup;
}

PassResult compactWith(Engine engine, std::span<const unsigned char> input, ScanMode start, OutputText& output,
                       ProgressRunSink& runs) {
    // Callers used to have to make this room first; one that still does
    // costs nothing here.
    if (!output.reserveFor(input.size())) return {PassEnd::OutOfMemory, 0};
    ProgressRecord record(runs);
    if (!record.ready()) return {PassEnd::OutOfMemory, 0};
    StepMachine machine(input, start, output, record);
    return machine.finish(runEngine(engine, machine, input.size()));
}

PassResult compactWith(Engine engine, std::span<const unsigned char> input, ScanMode start, OutputText& output,
                       ProgressWriter& progress) {
    ProgressText line(progress);
    if (!line.ready()) return {PassEnd::OutOfMemory, 0};
    return compactWith(engine, input, start, output, line);
}

PassResult compactText(std::span<const unsigned char> input, ScanMode start, OutputText& output,
                    ProgressWriter& progress) {
    return compactWith(bestEngine(), input, start, output, progress);
}

PassResult compactText(std::span<const unsigned char> input, ScanMode start, OutputText& output,
                       ProgressRunSink& runs) {
    return compactWith(bestEngine(), input, start, output, runs);
}

namespace {

// Whether the pass may go on from `from` in `output`: Finished, or why not.
PassEnd readyToGoOn(std::span<const unsigned char> input, const PassState& from, OutputText& output) {
    const std::size_t kept = StepMachine::endKept(from);
    if (from.scan.cursor > input.size() || output.size() + kept < from.outputLength) return PassEnd::InternalError3;
    // A caller that goes on after changing its text calls this again and
    // again with the same output, for a text a few bytes longer each time:
    // an output that has room already grows as the pass needs (doubling),
    // rather than being moved to fit each new length.
    if (output.size() + output.room() == 0 && !output.reserveFor(input.size())) return PassEnd::OutOfMemory;
    if (output.size() < from.outputLength && !output.makeRoom(static_cast<std::size_t>(from.outputLength - output.size())))
        return PassEnd::OutOfMemory;
    return PassEnd::Finished;
}

}  // namespace

PassResult compactFrom(Engine engine, std::span<const unsigned char> input, const PassState& from, OutputText& output,
                       ProgressRunSink& runs, std::uint64_t every, std::vector<PassState>& states) {
    if (const PassEnd ready = readyToGoOn(input, from, output); ready != PassEnd::Finished) return {ready, 0};
    ProgressRecord record(runs);
    if (!record.ready()) return {PassEnd::OutOfMemory, 0};
    StepMachine machine(input, from, output, record);
    PassEnd end = PassEnd::Finished;
    for (;;) {
        const std::uint64_t next = every == 0 ? input.size() : (machine.cursor() / every + 1) * every;
        end = runEngine(engine, machine, std::min<std::uint64_t>(next, input.size()));
        if (end != PassEnd::Finished || machine.cursor() >= input.size()) break;
        states.push_back(machine.state());
    }
    return machine.finish(end);
}

PassResult compactFrom(std::span<const unsigned char> input, const PassState& from, OutputText& output,
                       ProgressRunSink& runs, std::uint64_t every, std::vector<PassState>& states) {
    return compactFrom(bestEngine(), input, from, output, runs, every, states);
}

PassEnd compactUpTo(std::span<const unsigned char> input, const PassState& from, OutputText& output,
                    ProgressRunSink& runs, std::uint64_t at, PassState& reached) {
    if (const PassEnd ready = readyToGoOn(input, from, output); ready != PassEnd::Finished) return ready;
    ProgressRecord record(runs);
    if (!record.ready()) return PassEnd::OutOfMemory;
    StepMachine machine(input, from, output, record);
    // The engine's last run ends at the first of its steps at or past a
    // multiple of 64, which may take a whole word or literal: it stops 256
    // bytes short, and the steps, a byte or a few each, go on to `at`. A
    // literal or comment that the engine takes whole may still take the
    // cursor past `at`: `at` is inside it then.
    constexpr std::uint64_t stepsBefore = 256;
    const std::uint64_t until = std::min<std::uint64_t>(at, input.size());
    PassEnd end = PassEnd::Finished;
    if (until > stepsBefore && (until - stepsBefore) / 64 * 64 > machine.cursor())
        end = runEngine(bestEngine(), machine, (until - stepsBefore) / 64 * 64);
    if (end == PassEnd::Finished) end = runSteps(machine, until);
    reached = machine.state();
    return machine.finish(end).end;
}

}  // namespace brv
