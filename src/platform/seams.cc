// Which implementation of each seam is in use: the system's own, or one that a
// test or a benchmark has put in its place.
#include "platform/clock.h"
#include "platform/files.h"
#include "platform/keyboard.h"
#include "platform/process.h"
#include "platform/terminal.h"
#include "platform/wait.h"

namespace eventsync {
namespace {

Terminal* terminal_in_use = nullptr;
Keyboard* keyboard_in_use = nullptr;
Clock* clock_in_use = nullptr;
Files* files_in_use = nullptr;
Wait* wait_in_use = nullptr;
Process* process_in_use = nullptr;

}  // namespace

Terminal& TheTerminal() { return terminal_in_use ? *terminal_in_use : SystemTerminal(); }
Keyboard& TheKeyboard() { return keyboard_in_use ? *keyboard_in_use : SystemKeyboard(); }
Clock& TheClock() { return clock_in_use ? *clock_in_use : SystemClock(); }
Files& TheFiles() { return files_in_use ? *files_in_use : SystemFiles(); }
Wait& TheWait() { return wait_in_use ? *wait_in_use : SystemWait(); }
Process& TheProcess() { return process_in_use ? *process_in_use : SystemProcess(); }

void UseTerminal(Terminal* terminal) { terminal_in_use = terminal; }
void UseKeyboard(Keyboard* keyboard) { keyboard_in_use = keyboard; }
void UseClock(Clock* clock) { clock_in_use = clock; }
void UseFiles(Files* files) { files_in_use = files; }
void UseWait(Wait* wait) { wait_in_use = wait; }
void UseProcess(Process* process) { process_in_use = process; }

}  // namespace eventsync
