#include "flow/run.h"

void RunSteps(Run& run, std::span<const StepRow> table, Step first) {
  TrapState& traps = run.traps;
  traps.rows = table;
  traps.currentRow = static_cast<std::size_t>(first);
  for (;;) {
    Step next = Step::Next;
    try {
      next = traps.rows[traps.currentRow].run(run);
    } catch (const Failure& failure) {
      next = HandleFailure(failure, traps, run.logger);
    }
    // After the last row the table starts again.
    traps.currentRow =
        next == Step::Next ? (traps.currentRow + 1) % traps.rows.size() : static_cast<std::size_t>(next);
  }
}
