// compactText: the pass over the whole input, by the best engine this
// processor runs.
#include "compact/compact.hpp"

#include "compact/engines.hpp"
#include "compact/progress_text.hpp"
#include "compact/step_machine.hpp"

namespace brv {

PassEnd runSteps(StepMachine& machine) {
    while (machine.s.cursor < machine.in.end)
        if (const PassEnd end = machine.step(); end != PassEnd::Finished) return end;
    return PassEnd::Finished;
}

bool engineRuns(Engine engine) {
    switch (engine) {
        case Engine::StepMachine: return true;
        case Engine::Avx2:
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
            __builtin_cpu_init();
            return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
#else
            return false;
#endif
    }
    return false;
}

Engine bestEngine() {
    static const Engine best = engineRuns(Engine::Avx2) ? Engine::Avx2 : Engine::StepMachine;
    return best;
}

PassResult compactWith(Engine engine, std::span<const unsigned char> input, ScanMode start, OutputText& output,
                       ProgressRunSink& runs) {
    // Callers used to have to make this room first; one that still does
    // costs nothing here.
    if (!output.reserveFor(input.size())) return {PassEnd::OutOfMemory, 0};
    ProgressRecord record(runs);
    if (!record.ready()) return {PassEnd::OutOfMemory, 0};
    StepMachine machine(input, start, output, record);
    const PassEnd end = engine == Engine::Avx2 && engineRuns(engine) ? runAvx2(machine) : runSteps(machine);
    return machine.finish(end);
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
