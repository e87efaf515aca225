// The codex call of a long chapter on the real local runtime, whose server is the stand-in
// of tests/support: a retryable failure of one part restarts the server once and repeats
// only that part.
#include <gtest/gtest.h>

#include "extract_runs/codex_runs.h"
#include "local_ai/runtime_fixture.h"

namespace tamsel {
namespace {

class CodexOnLocalRuntime : public test::RuntimeTest {};

TEST_F(CodexOnLocalRuntime, RetryableFailureOnPartTwoRestartsOnceAndRepeatsOnlyPartTwo) {
  // The chapter is split for a machine with 8 GiB (16,896 characters a prompt).
  extract::set_total_memory_source([] { return extract::kSixteenGiB / 2; });
  enable("gemma4-e2b-it-local");
  put_weights("gemma4-e2b-it-local");
  const std::string once = (dir.path() / "failed-once").string();
  script(R"({"chat": ["{\"items\":[{\"kind\":\"place\",\"name\":\"Veyl\",\"summary\":\"s\",\"evidence\":[],\"confidence\":0.7}]}"],
             "chat_fail": {"contains": "[Part 2 of 3", "status": 500, "body": "Compute error", "once_file": )" +
         json::quote(once) + "}}");
  extract_runs::LocalRuntime runtime{
      [this](std::string_view model) { return local_ai::ensure_local_runtime(rec.host, state, std::string(model)); },
      [this] { local_ai::restart_local_runtime(rec.host, state); }};
  extract_runs::ModelRoute route;
  route.provider = "gemma_local";
  route.model = "gemma4-e2b-it-local";
  route.local = &runtime;
  std::string para(14000, 'a');
  extract::ChapterText chapter{"c.md", "C", para + "\n\n" + para + "\n\n" + para};

  auto r = extract_runs::extract_codex_for_chapter(route, chapter, {}, {});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(r->items.size(), 3u);
  EXPECT_EQ(log_of("start").size(), 2u);  // one restart
  std::vector<std::string> parts;
  for (const auto& req : log_of("request")) {
    if (req.find("method")->as_string() != "POST") continue;
    const std::string& body = req.find("body")->as_string();
    auto at = body.find("[Part ");
    parts.push_back(body.substr(at, 12) + " " + json::write(*req.find("status")));
  }
  EXPECT_EQ(parts, (std::vector<std::string>{"[Part 1 of 3 200", "[Part 2 of 3 500", "[Part 2 of 3 200",
                                             "[Part 3 of 3 200"}));
}

}  // namespace
}  // namespace tamsel
