// What this processor runs, asked once. The AVX2 code (the engine and the
// line tables) is built for AVX2 with BMI1, BMI2 and POPCNT, and runs only
// where all four are present.
#pragma once

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define BRV_X86_64 1
#endif

namespace brv {

inline bool processorRunsAvx2() {
#if defined(BRV_X86_64)
    static const bool runs = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
               __builtin_cpu_supports("popcnt");
    }();
    return runs;
#else
    return false;
#endif
}

}  // namespace brv
