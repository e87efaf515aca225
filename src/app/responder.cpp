#include <atomic>

#include "app/shell.h"

namespace tamsel::app {

struct Responder::State {
  std::atomic<bool> used{false};
  Fn fn;
};

Responder::Responder(Fn fn) : state_(std::make_shared<State>()) { state_->fn = std::move(fn); }

bool Responder::answered() const { return state_->used.load(); }

void Responder::answer(bool ok, json::Value value) {
  if (state_->used.exchange(true)) return;
  if (state_->fn) state_->fn(ok, std::move(value));
}

}  // namespace tamsel::app
