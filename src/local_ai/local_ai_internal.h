// Shared between the files of the local runtime; not part of its surface.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "local_ai/local_ai.h"

namespace tamsel::local_ai {

struct LocalAiState::Start {
  std::string model;
  // The number of outside stops when this start began; a later stop dooms it.
  uint64_t stops_at_start = 0;
  std::optional<AppResult<LocalEndpoint>> outcome;
};

// The serialisation of starts: one runs at a time; a caller for the model of the running
// start, which no stop has doomed, waits for it and shares its outcome; any other caller
// waits for it to end and then begins again from its own first step.
struct StartGate {
  enum class Turn { Joined, Retry, Own };
  struct Entry {
    Turn turn;
    std::optional<AppResult<LocalEndpoint>> outcome;    // Joined
    std::shared_ptr<LocalAiState::Start> own;           // Own
  };
  static Entry enter(LocalAiState& state, const std::string& model);
  static void finish(LocalAiState& state, const std::shared_ptr<LocalAiState::Start>& start,
                     const AppResult<LocalEndpoint>& outcome);
  static void note_stop(LocalAiState& state);
};

// The one way the status changes: lock, change, copy, release, then announce the copy.
template <class Change>
LocalAiStatus update_status(const LocalAiHost& host, LocalAiState& state, Change change) {
  LocalAiStatus copy;
  {
    std::lock_guard l(state.status_mutex);
    change(state.status);
    copy = state.status;
  }
  publish_local_ai_status(host, state, copy);
  return copy;
}

// Takes the held server out of the slot and kills it; counts as no outside stop.
void stop_runtime_slot(LocalAiState& state);

}  // namespace tamsel::local_ai
