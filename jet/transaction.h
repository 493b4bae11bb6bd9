// One transaction over a database open for writing (pager.h states what it guarantees).
//
//   jet::Transaction tx(*db);
//   writer.Append(...); writer.Delete(...);   // each operation joins the transaction
//   tx.Commit();                              // durable from here; a crash before: none of it
//
// Destroyed without Commit (an exception on the way), it rolls back: the file is as it was when
// the transaction began, and what writers and the catalogue had learnt of it is forgotten.
#pragma once

#include "jet/database.h"

namespace jet {

class Transaction {
 public:
  explicit Transaction(Database& db) : db_(db) { db_.pager().BeginTransaction(); }
  ~Transaction() {
    if (open_) {
      try {
        Rollback();
      } catch (...) {
        // The journal stays hot; the next open rolls it back.
      }
    }
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // On failure the transaction has been rolled back, and the error is rethrown.
  void Commit() {
    open_ = false;
    try {
      db_.pager().CommitTransaction();
    } catch (...) {
      db_.Reload();
      throw;
    }
  }
  void Rollback() {
    open_ = false;
    db_.pager().RollbackTransaction();
    db_.Reload();
  }

 private:
  Database& db_;
  bool open_ = true;
};

}  // namespace jet
