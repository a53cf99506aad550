// Standard input of a Windows process, as the keyboard and the wait of this
// platform read it: the console's key events, a stream read ahead by a thread
// of its own, or a file. Ctrl-C, which some consoles report as a control event
// rather than a key event, is counted here as the character 3.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/windows/os_windows.h"

namespace eventsync {

// What standard input is: the console (key events), a stream whose reads may
// wait (a pipe, a device), a file on a disk (bytes that are always ready), or
// nothing at all. Found out once, at the first question.
enum class InputKind { kConsole, kStream, kFile, kNone };
InputKind StandardInputKind();
HANDLE StandardInputHandle();

// A stream on standard input is read ahead by a thread of its own, since
// nothing tells without waiting whether a pipe holds bytes (wine's pipes do
// not even answer PeekNamedPipe). The event is signalled while bytes, or the
// stream's end, wait to be taken.
HANDLE StreamReadyEvent();
// Moves what the stream has brought into `room` and returns how many bytes;
// `ended` becomes true once the stream has ended and everything is taken.
std::size_t TakeStreamBytes(std::uint8_t* room, std::size_t capacity, bool& ended);

// Ctrl-C as a console control event, which is how some consoles (wine's in a
// Unix terminal) report it even with processed input off. NoteCtrlC, called by
// the console's control handler, counts one where the keys come from the
// console; the keyboard takes each as the character 3. The event is signalled
// while one is waiting.
void NoteCtrlC();
HANDLE CtrlCEvent();
bool TakeCtrlC();
bool CtrlCPending();

}  // namespace eventsync
