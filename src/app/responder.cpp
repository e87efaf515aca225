#include <atomic>

#include "app/shell.h"

namespace tamsel::app {

struct Responder::State {
  std::atomic<bool> used{false};
  Fn fn;
  TextFn text;
};

Responder::Responder(Fn fn, TextFn text) : state_(std::make_shared<State>()) {
  state_->fn = std::move(fn);
  state_->text = std::move(text);
}

bool Responder::answered() const { return state_->used.load(); }

bool Responder::takes_text() const { return static_cast<bool>(state_->text); }

void Responder::resolve_written(const WriteFn& write_value) {
  if (state_->used.exchange(true)) return;
  if (state_->text) state_->text(write_value);
}

void Responder::answer(bool ok, json::Value value) {
  if (state_->used.exchange(true)) return;
  if (state_->fn) state_->fn(ok, std::move(value));
}

}  // namespace tamsel::app
