// The node flag file: one-byte records, record k for node k, in NetDir, shared
// by every node's copy of the program at the same time. It is the only channel
// between the nodes. Here too are NetDir, as the configuration gives it, and
// file slot 1, which holds PCBOARD.DAT during the lookup and the flag file
// after.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/failure.h"
#include "platform/files.h"

namespace eventsync {

// The file's name, in NetDir.
constexpr std::string_view NodeFlagFile = "zelto.txt";

constexpr std::string_view FLAG_CLEARED = "0";       // released: cleared to run
constexpr std::string_view FLAG_ACKNOWLEDGED = "1";  // the node holds
constexpr std::string_view FLAG_HOLD = "2";          // the controller asks it to hold

// The folder of the flag file in PCBoard's form, ending in a backslash, as the
// configuration gives it; empty until it is known.
const std::string& NetDir();
void SetNetDir(std::string net_dir);

// File slot 1, the program's one open file: PCBOARD.DAT during the
// configuration lookup, the node flag file from its opening to the end;
// kNoFile while it is empty.
FileHandle FileSlot1();
// Puts `file`, just opened, into file slot 1, which is empty.
void FillFileSlot1(FileHandle file);
// Closes file slot 1; nothing when it holds no file. Raises the close's failure.
void CloseFileSlot1();
// Closes file slot 1 as CloseFileSlot1 does, and gives the close's failure
// instead of raising it; kNone when it holds no file.
ErrorCode EmptyFileSlot1();

// Puts NetDir, file slot 1, the record buffer and what is known of the flag
// file back as they are at the start of a run. A file still in the slot is
// forgotten, not closed: it belongs to whoever opened it.
void ResetFlagFile();

// Opens NetDir + "zelto.txt" into file slot 1, creating it empty when missing;
// read/write, else write-only, else read-only. FlagText becomes a zero byte.
// With a time limit, a failure that may pass (no such device only on a
// network or FUSE mount) is an outage instead, as in a wait: the file is
// opened, or made, by the first read or write once it answers.
void OpenFlagFile();

// Reads the record that `node` names (rounded, halves to even) into FlagText and
// gives it; a zero byte when the file ends before it. Raises 63 below record 1,
// 6 beyond the 32-bit range, the file's code when it fails. With a time limit,
// a failure that may pass is an outage instead (row 23 says so): the record
// then reads as a zero byte, and the next read opens the file again.
std::string_view ReadFlag(float node);

// Reads the records `first` to `last` (at most kTransferBytes of them) with
// one read into `records`, a byte each, as ReadFlag reads one: a zero byte for
// each record past the file's end, which is not read again, and for all of
// them while the file does not answer, which gives false. FlagText holds the
// last one's byte. Raises 63 below record 1 and for a range that is empty or
// longer.
bool ReadFlagRange(std::int32_t first, std::int32_t last, std::string& records);

// Stores the first character of `value` (a blank when empty) into FlagText and
// writes it to the record that `node` names. Raises 63 below record 1, 6
// beyond the 32-bit range, 61 when the medium is full (after closing the file),
// the file's code when it fails. With a time limit, a failure that may pass is
// an outage instead, and the record is written again until the file answers.
// Where only looking can tell of another node's write (network and FUSE
// mounts), the record is read back at once: one that did not keep its byte
// (nor took another node's since) is error 75, at once, time limit or not.
void WriteFlag(float node, std::string_view value);

// Writes the first character of `value`, as WriteFlag does, into the records
// `first` to `last` (at most kTransferBytes of them) with one write, so that
// whoever waits on the file wakes once for them all; the log tells it in one
// line ("records 2 to 999: wrote "2""). Fails as WriteFlag does, and raises 63
// for a range that is empty or longer.
void WriteFlagRange(std::int32_t first, std::int32_t last, std::string_view value);

// Writes `value` into the record of every node from 2 to NodeNumber, as the
// node loop counts them, with one write of them all (of one record as ever,
// with two nodes), so that each node that waits on the file wakes once for
// it, not once for every record. Record 1 and the bytes past the last record
// are left as they are.
void WriteEveryNode(std::string_view value);

// The flag file in PCBoard's form: NetDir followed by its name.
std::string FlagFilePath();

// The record buffer: one byte, the last record read or written.
std::string_view FlagText();

// Sleeps until another node can have written the open flag file (or, with
// `or_key`, a keystroke can be waiting). Nobody is told of a change but by the
// file system, so the caller reads the records again afterwards.
void SleepUntilFlagChange(bool or_key);

// How often another file at the flag file's path has taken the place of the
// one open, which ReadFlag and WriteFlag follow: then records the program
// wrote into the old one are not in the file that the other nodes read.
int FlagFileReplacements();

// What row 24 shows, in the colours of the prompt it replaces, once the time
// limit has ended a wait.
constexpr std::string_view kTimeLimitReached = "Time limit reached";

// Row 24 says that the time limit ended a wait, in the colours of the modes'
// prompt that it replaces.
void ShowTimeLimitReached();

// True once the run's time limit has passed: the wait is then to end as a key
// would end it, and row 24 says so already (ShowTimeLimitReached). During an
// outage of the flag file the limit ends the run with the outage's first
// failure instead: that is raised here.
bool WaitEndedAtTimeLimit();

}  // namespace eventsync
