// How an operating system's refusals of file calls become the program's error
// codes: each system's file layer keeps one table of its own error numbers, and
// this is how every such table is read, so that the same condition gives the
// same code on every system.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <type_traits>

#include "platform/failure.h"

namespace eventsync {

// What the program was doing when the operating system refused it.
enum class FileOperation {
  kOpenConfiguration,  // opening PCBOARD.DAT
  kReadConfiguration,  // reading it
  kOpenShared,         // opening the node flag file
  kCreate,             // creating it
  kRead,               // reading a record
  kWrite,              // writing a record
  kClose,
  kOpenLog,   // opening the log of a run
  kWriteLog,  // appending a line to it
};

// In a table row: every operation that has no row of its own for the error.
constexpr FileOperation kAny = static_cast<FileOperation>(-1);
// In a table row: every operation on the shared files, the flag file and the
// log, that has no row of its own; not PCBOARD.DAT's opening and reading.
constexpr FileOperation kAnyShared = static_cast<FileOperation>(-2);

constexpr bool OnSharedFiles(FileOperation operation) {
  return operation != FileOperation::kOpenConfiguration &&
         operation != FileOperation::kReadConfiguration;
}

// The refusal `error` (errno, GetLastError, ...) met during `operation` is `code`.
template <typename Error>
struct ErrorRow {
  FileOperation operation;
  Error error;
  ErrorCode code;
};

// The code that `table` gives `error` met during `operation`: the operation's
// own row, else a kAnyShared row, else a kAny row, else 53 for opening
// PCBOARD.DAT (every other failure to open it reads as its absence) and 75, an
// access failure (no free handle and the like), for everything else.
template <typename Error, std::size_t N>
ErrorCode ErrorCodeIn(const ErrorRow<Error> (&table)[N], std::type_identity_t<Error> error,
                      FileOperation operation) {
  for (const FileOperation key : {operation, kAnyShared, kAny}) {
    if (key == kAnyShared && !OnSharedFiles(operation)) continue;
    for (const ErrorRow<Error>& row : table) {
      if (row.operation == key && row.error == error) return row.code;
    }
  }
  return operation == FileOperation::kOpenConfiguration ? ErrorCode::kFileNotFound
                                                        : ErrorCode::kPathFileAccessError;
}

}  // namespace eventsync
