// compactText: the pass over the whole input, by the best engine this
// processor runs.
#include "brevimo/compact.hpp"

#include "compact/engines.hpp"
#include "compact/processor.hpp"
#include "compact/progress_text.hpp"
#include "compact/step_machine.hpp"

namespace brv {

PassResult runSteps(StepMachine& machine) {
    rules::Tail out = machine.tail();
    PassEnd end = PassEnd::Finished;
    while (end == PassEnd::Finished && machine.cursor() < machine.input().end) end = machine.step(out);
    return machine.finish(end, out);
}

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
    return engine == Engine::Avx2 && engineRuns(engine) ? runAvx2(machine) : runSteps(machine);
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

}  // namespace brv
