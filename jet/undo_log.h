// What puts a database file back when a transaction fails: the originals of the pages it
// overwrites, kept before any of them is written. Two kinds: the journal (journal.h), which
// outlives a crash, and MemoryUndoLog, for a file with no folder to hold a journal (a database
// built in memory), which undoes a failed write in process only.
//
// The pager calls, for each batch of pages it writes: KeepOriginal for each page not kept yet,
// NoteVersion for each existing page about to be written, then Harden, then writes the pages.
// Undo after any failure; Close once the transaction is over (committed or undone).
#pragma once

#include <cstdint>
#include <memory>

#include "platform/storage.h"

namespace jet {

class UndoLog {
 public:
  virtual ~UndoLog() = default;
  // The original content of page (the page size's bytes), before the transaction first writes it.
  virtual void KeepOriginal(uint32_t page, const uint8_t* bytes) = 0;
  // What is about to be written over an existing page.
  virtual void NoteVersion(uint32_t page, const uint8_t* bytes) = 0;
  // Everything kept so far outlives a crash from here on; length_after is the file's length once
  // the batch is written.
  virtual void Harden(uint64_t length_after) = 0;
  // Puts the file back as it was when the transaction began, and syncs it.
  virtual void Undo(platform::RandomAccessFile& file) = 0;
  // The transaction is over: what was kept is no longer needed.
  virtual void Close() = 0;
};

std::unique_ptr<UndoLog> MemoryUndoLog(uint32_t page_size, uint64_t original_size);

}  // namespace jet
