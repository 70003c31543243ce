#pragma once

// The session's messages as one run knows them: read from the records once, then kept up to
// date by the run's own writes, so that a step does not read and parse the whole session again.
// Whatever else changes the session's messages or parts (another route, a removal, another
// writer of the same database) moves the records' history version past what the run counted
// for its own writes, and the next read loads the session again; so do a failed write and
// records that keep no version.
// Threads: none of its own and no lock; the run calls it under its publishing lock.

#include <cstdint>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "agentry/llm/session_interfaces.h"

namespace agentry::llm {

class RunHistory {
 public:
  RunHistory(SessionRecords& records, std::string session_id)
      : records_(records), session_id_(std::move(session_id)) {}

  // The messages now, ascending id, each with its parts.
  History read();

  // A write of the run goes: `auto mark = before_write();`, the write, then one of these with
  // what was written. They keep the copy in step, or let go of it when someone else wrote too.
  std::optional<uint64_t> before_write() const;
  void stored_message(std::optional<uint64_t> mark, const nlohmann::json& info);
  void stored_part(std::optional<uint64_t> mark, nlohmann::json part);
  void stored_prompt(std::optional<uint64_t> mark, const nlohmann::json& info, const std::vector<nlohmann::json>& parts);
  void removed_message(std::optional<uint64_t> mark, const std::string& message_id);

  // Whether a copy is kept, i.e. whether a write must hand over what it wrote.
  bool kept() const { return kept_; }
  // Lets go of the copy (its memory, and what it assumed): the next read loads the session.
  void drop();

 private:
  struct Entry {
    std::string id;
    std::shared_ptr<MessageWithParts> message;  // shared with the views handed out until changed
  };

  // The records' version after a write of `count` records that began at `mark`; true when
  // only this write happened since the copy was made, so the copy may follow it.
  bool only_ours(std::optional<uint64_t> mark, uint64_t count);
  // The message to change, copied first while a view handed out still holds it.
  MessageWithParts& writable(Entry& entry);
  std::vector<Entry>::iterator find(const std::string& message_id);
  void put_message(const nlohmann::json& info);
  bool put_part(nlohmann::json part);

  SessionRecords& records_;
  const std::string session_id_;
  bool kept_ = false;
  uint64_t version_ = 0;  // the records' history version the copy matches
  std::vector<Entry> messages_;
};

}  // namespace agentry::llm
