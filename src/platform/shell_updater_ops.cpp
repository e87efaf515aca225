// The updater's two operations: the check of the feed, and the download, signature check
// and install of an update the check found.
#include <cstdlib>

#include "platform/shell_operations.h"

namespace tamsel::platform {

updater::FeedConfig shell_feed_config(const AppConfig& config) {
  updater::FeedConfig c{config.update_host, config.update_pubkey, false};
#ifdef TAMSEL_TEST_BUILD
  // An unset variable leaves the configured value, so the host and the key can be replaced one at
  // a time.
  if (const char* host = std::getenv("TAMSEL_TEST_UPDATE_HOST")) c.host = host;
  if (const char* key = std::getenv("TAMSEL_TEST_UPDATE_PUBKEY")) c.public_key = key;
  c.allow_loopback_http = true;
#endif
  return c;
}

void UpdateOperations::check(const AppConfig& config, const std::filesystem::path& program,
                             app::Responder responder) {
  // Captured by value, because the task may still run when the caller's references have ended.
  tasks_.spawn([this, config, program, responder]() mutable {
    updater::FeedConfig feed = shell_feed_config(config);
    // A copy that is not checked says why, marked apart from a check that failed: the page
    // shows that answer as it stands (where this copy's updates come from).
    if (auto refusal = updater::check_refusal(program, !feed.host.empty()); !refusal.empty()) {
      json::Value why = json::Value::object();
      why.add("message", refusal);
      why.add("refused", true);
      return responder.reject(std::move(why));
    }
    auto found = updater::check(feed, config.version);
    // Two layers to tell apart: no outer value is a failed check and rejects with its text, while
    // an empty inner one means that nothing newer is offered and resolves with an empty value.
    if (!found) return responder.reject(json::Value(found.error()));
    if (!*found) return responder.resolve(json::Value());
    std::string id = random_token();
    json::Value reply = json::Value::object();
    reply.add("id", id);
    reply.add("version", (*found)->version);
    reply.add("notes", (*found)->notes);
    reply.add("date", (*found)->pub_date.empty() ? json::Value() : json::Value((*found)->pub_date));
    {
      std::lock_guard lock(mutex_);
      // Stored before the answer goes out, so an install that follows at once finds the id. The
      // move empties the manifest, which is why the reply's fields are read from it first.
      updates_[id] = std::move(**found);
    }
    responder.resolve(std::move(reply));
  });
}

void UpdateOperations::install(const AppConfig& config, const std::filesystem::path& program,
                               const std::string& id, Emit emit, app::Responder responder) {
  // The manifest is copied out under the lock, still on the caller's thread, so an unknown id is
  // refused without starting a task and the download holds no lock.
  updater::Manifest manifest;
  {
    std::lock_guard lock(mutex_);
    auto it = updates_.find(id);
    if (it == updates_.end()) return responder.reject(json::Value("no update with id: " + id));
    manifest = it->second;
  }
  tasks_.spawn([this, config, program, id, manifest, emit, responder]() mutable {
    updater::FeedConfig feed = shell_feed_config(config);
    auto event = [&](std::string_view kind, std::string_view key, uint64_t n) {
      json::Value p = json::Value::object();
      p.add("id", id);
      p.add("kind", std::string(kind));
      // The closing event has no number: its key is empty, so the 0 passed with it is left out.
      if (!key.empty()) p.add(std::string(key), n);
      emit("update-download-progress", std::move(p));
    };
    updater::Progress progress{[&](uint64_t total) { event("started", "total", total); },
                               [&](uint64_t length) { event("chunk", "length", length); },
                               [&] { event("finished", "", 0); }};
    auto package = updater::download(feed, manifest.url, progress);
    if (!package) return responder.reject(json::Value(package.error()));
    auto installed = updater::install_offered(feed.public_key, manifest, *package, program.parent_path());
    if (!installed) return responder.reject(json::Value(installed.error()));
    {
      std::lock_guard lock(mutex_);
      // The entry goes only after a successful install; after a failed download or install the
      // same id can be tried again.
      updates_.erase(id);
    }
    responder.resolve(json::Value());
  });
}

}  // namespace tamsel::platform
