/*
 * Defines the one shared state object and its reset.
 */
#include "console/state.h"

namespace eventsync {

ProgramState Program;

// Assigned in place, so references to Program stay valid.
void ResetProgramState() { Program = ProgramState{}; }

}  // namespace eventsync
