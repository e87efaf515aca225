/*
 * Tracks which chapters a queued write may still touch and lets waiting reads go as that set
 * shrinks. State changes under one mutex; the callbacks this frees are collected there and run
 * after unlocking. A claim never grows back, so a chapter once let go stays free.
 */
#include "app/write_claim.h"

#include <filesystem>

namespace tamsel::app {

namespace stdfs = std::filesystem;

std::string chapter_key(const std::string& book_path, const std::string& path) {
  stdfs::path p(path);
  // Works on the text alone, without the disk: for book "/b", "/b/x/../one.md" gives "one.md",
  // while "/c/one.md" becomes "../c/one.md" and so the empty key.
  if (p.is_absolute()) p = p.lexically_relative(stdfs::path(book_path));
  p = p.lexically_normal();
  const std::string key = p.generic_string();
  if (key.empty() || key == "." || p.is_absolute() || key.starts_with("..")) return {};
  return key;
}

std::shared_ptr<WriteClaim> claim_on_nothing() {
  auto claim = std::make_shared<WriteClaim>(std::string());
  claim->finish();
  return claim;
}

bool WriteClaim::holds_locked(std::string_view book_path, const std::string& name) const {
  if (done_) return false;
  if (book_path != book_ || name.empty() || !narrowed_) return true;
  return names_.contains(name);
}

bool WriteClaim::holds(std::string_view book_path, const std::string& name, std::function<void()> then) {
  std::lock_guard lock(m_);
  if (!holds_locked(book_path, name)) return false;
  // Queued under the same lock as the check, so a release cannot slip in between and miss this
  // waiter.
  if (then) waiting_.push_back({book_path == book_ ? name : std::string(), std::move(then)});
  return true;
}

std::vector<std::function<void()>> WriteClaim::take_free() {
  std::vector<std::function<void()>> ready;
  std::erase_if(waiting_, [&](Waiter& w) {
    if (holds_locked(book_, w.name)) return false;
    ready.push_back(std::move(w.then));
    return true;
  });
  return ready;
}

// Called without m_ held: a callback may use this claim again, and std::mutex is not recursive.
void WriteClaim::run(std::vector<std::function<void()>> ready) {
  for (auto& f : ready) f();
}

void WriteClaim::narrow(const std::vector<std::string>& names) {
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard lock(m_);
    if (done_) return;
    std::unordered_set<std::string> kept;
    for (const std::string& n : names) {
      const std::string key = chapter_key(book_, n);
      // A name that cannot be told apart keeps the whole book held.
      if (key.empty()) return;
      // Later calls only intersect: after {a, b} and the release of a, narrowing to {a, c} leaves
      // no chapter held.
      if (!narrowed_ || names_.contains(key)) kept.insert(key);
    }
    names_ = std::move(kept);
    narrowed_ = true;
    ready = take_free();
  }
  run(std::move(ready));
}

void WriteClaim::release(const std::vector<std::string>& names) {
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard lock(m_);
    if (!narrowed_) return;
    for (const std::string& n : names) names_.erase(chapter_key(book_, n));
    ready = take_free();
  }
  run(std::move(ready));
}

void WriteClaim::finish() {
  std::vector<std::function<void()>> ready;
  {
    std::lock_guard lock(m_);
    // Overrides names_, so waiters with an empty name are freed too.
    done_ = true;
    ready = take_free();
  }
  run(std::move(ready));
}

}  // namespace tamsel::app
