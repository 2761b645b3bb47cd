// The AVX2 engine. For now it takes the steps one at a time.
#include "compact/engines.hpp"
#include "compact/step_machine.hpp"

namespace brv {

PassEnd runAvx2(StepMachine& machine) { return runSteps(machine); }

}  // namespace brv
