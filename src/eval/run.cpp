/*
 * Runs the extraction prompts over the golden chapters and writes the Markdown report.
 * assayer_main reads the settings and chapters and hands them to run_report, which creates the
 * client and drives one Run object. The order of the phases matters: the chapter phase fills one
 * digest per chapter, the thread phase needs all of those digests for its outline, and the
 * aggregate prints the totals both have added up. A failed call, or a codex or threads reply that
 * cannot be parsed, is reported on the error stream and counted, and the run goes on.
 */
#include <cstdio>
#include <set>

#include "core/app_error.h"
#include "core/unicode.h"
#include "eval/eval.h"
#include "extract/extract.h"

namespace tamsel::eval {

std::string format_score_row(std::string_view label, const Score& s) {
  return "| " + std::string(label) + " | " + two_decimals(precision(s)) + " | " +
         two_decimals(recall(s)) + " | " + two_decimals(f1(s)) + " | " + std::to_string(s.tp) +
         " | " + std::to_string(s.fp) + " | " + std::to_string(s.miss) + " |";
}

// A chapter axis without errors prints nothing here; one with misses and no names at all reads
// "predicted = []".
void print_predicted(std::ostream& out, std::string_view label,
                     const std::vector<std::string>& names, uint64_t fp, uint64_t miss) {
  if (fp == 0 && miss == 0) return;
  out << "  " << label << ": predicted = [";
  for (std::size_t i = 0; i < names.size(); ++i) out << (i ? ", " : "") << names[i];
  out << "]\n";
}

namespace {

// The five running totals, in report order.
enum Axis { kDigestCharacters, kDigestPlaces, kCodexCharacters, kCodexPlaces, kThreads, kAxes };

std::string two_digit(std::size_t k) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02zu", k);
  return buf;
}

// "Ch 01 "title" — summary", the summary being the synopsis and the named arcs.
std::string outline_line(std::size_t k, const std::string& title,
                         const extract::ChapterDigest& d) {
  std::string summary(unicode::trim(d.synopsis));
  std::string arcs;
  for (const auto& t : d.candidate_threads) {
    if (t.name.empty()) continue;
    if (!arcs.empty()) arcs += ", ";
    arcs += t.name;
  }
  // The space is added only between two non-empty parts: "A falls." with arcs x and y gives "A
  // falls. [arcs: x, y]", and without a synopsis the bracket stands alone.
  if (!arcs.empty()) {
    if (!summary.empty()) summary += ' ';
    summary += "[arcs: " + arcs + "]";
  }
  return "Ch " + two_digit(k) + " \"" + title + "\" \u2014 " + summary;
}

// Holds references to the settings, client and streams, so these must outlive it, and carries the
// totals and the failure count across chapters. Call chapter_phase for every chapter, then
// thread_phase and aggregate once each.
class Run {
 public:
  Run(const EvalConfig& c, const models::HttpClient& client, std::ostream& out,
      std::ostream& err)
      : config_(c), client_(client), out_(out), err_(err) {}

  // Fills merged, which thread_phase later reads, and prints the digest and codex rows. A failed
  // prompt contributes no names, yet the rows are still scored and printed, so a chapter whose
  // calls all fail still enters the totals.
  void chapter_phase(const GoldenChapter& ch, extract::ChapterDigest& merged) {
    extract::ChapterText text{ch.name, ch.labels.title, ch.text};
    std::vector<extract::ChapterDigest> parts;
    // One chapter may be split into several prompts. A part whose call fails is left out, and the
    // remaining parts are still merged.
    for (auto& prompt : extract::split_digest_prompts(text, config_.budget_chars)) {
      auto reply = call(extract::kDigestSystemPrompt, std::move(prompt), extract::kDigestMaxTokens,
                        extract::kDigestTemperature, extract::kDigestTopP, extract::kDigestTopK,
                        &extract::digest_reply_schema());
      if (!reply) {
        err_ << "digest call failed for " << ch.name << ": " << reply.error() << "\n";
        ++failures_;
        continue;
      }
      parts.push_back(extract::parse_digest_reply(*reply));
    }
    merged = extract::merge_part_digests(parts);
    merged.file = ch.name;
    merged.content_hash.clear();
    row(ch, kDigestCharacters, "digest-characters", merged.entities, ch.labels.characters);
    Score places = row(ch, kDigestPlaces, "digest-places", merged.places, ch.labels.places);
    // Printed after both table rows, so the character score has to come from last_chars_; another
    // characters row in between would overwrite it.
    print_predicted(out_, "digest entities", merged.entities, last_chars_.fp, last_chars_.miss);
    print_predicted(out_, "digest places", merged.places, places.fp, places.miss);

    std::vector<std::string> characters, places_found;
    for (auto& prompt : extract::build_codex_prompt(text, {}, config_.local, {})) {
      // The codex step gets a complete call record from the extraction core, so it goes straight
      // to chat_completion instead of through call.
      auto reply = chat_completion(client_, config_,
                                   extract::codex_model_call(std::move(prompt), config_.local));
      if (!reply) {
        err_ << "codex call failed for " << ch.name << ": " << reply.error() << "\n";
        ++failures_;
        continue;
      }
      auto parsed = extract::parse_codex_reply(*reply);
      if (!parsed) {
        err_ << "codex parse failed for " << ch.name
             << " (degraded chapter): " << parsed.error().display() << "\n";
        ++failures_;
        continue;
      }
      for (const auto& item : parsed->items) {
        // Items of any other kind end up in neither list and so are not scored.
        if (item.kind == "character") characters.push_back(item.name);
        else if (item.kind == "place") places_found.push_back(item.name);
      }
    }
    row(ch, kCodexCharacters, "codex-characters", characters, ch.labels.characters);
    Score cp = row(ch, kCodexPlaces, "codex-places", places_found, ch.labels.places);
    print_predicted(out_, "codex characters", characters, last_chars_.fp, last_chars_.miss);
    print_predicted(out_, "codex places", places_found, cp.fp, cp.miss);
  }

  // digests must hold one entry per chapter in the same order, since both are indexed by k. The
  // outline is completed before the first prompt is built, so the context for an early chapter
  // covers the later ones too.
  void thread_phase(const std::vector<GoldenChapter>& chapters,
                    const std::vector<extract::ChapterDigest>& digests) {
    std::string outline;
    for (std::size_t k = 0; k < chapters.size(); ++k) {
      if (k) outline += "\n";
      // The outline numbers chapters from 1, whereas build_threads_prompt below is passed the
      // index from 0.
      outline += outline_line(k + 1, chapters[k].labels.title, digests[k]);
    }
    extract::ThreadPromptContext ctx{outline, outline, "", chapters.size()};
    for (std::size_t k = 0; k < chapters.size(); ++k) {
      const GoldenChapter& ch = chapters[k];
      extract::ChapterText text{ch.name, ch.labels.title, ch.text};
      std::string prompt = extract::build_threads_prompt(
          text, k, ctx, {}, extract::pre_analysis_text(digests[k]), config_.budget_chars);
      std::vector<std::string> names;
      auto reply = call(extract::kThreadsSystemPrompt, std::move(prompt),
                        extract::kThreadsMaxTokens, extract::kThreadsTemperature,
                        extract::kThreadsTopP, extract::kThreadsTopK,
                        &extract::threads_reply_schema());
      if (!reply) {
        err_ << "threads call failed for " << ch.name << ": " << reply.error() << "\n";
        ++failures_;
      } else if (auto parsed = extract::parse_threads_reply(*reply); !parsed) {
        err_ << "threads parse failed for " << ch.name
             << " (degraded chapter): " << parsed.error().display() << "\n";
        ++failures_;
      } else {
        for (const auto& t : parsed->threads) names.push_back(t.name);
      }
      Score s = row(ch, kThreads, "threads", names, ch.labels.threads);
      print_predicted(out_, "threads", names, s.fp, s.miss);
    }
  }

  void aggregate() {
    out_ << "\n## Aggregate\n\n| axis | P | R | F1 | tp | fp | miss |\n|---|---|---|---|---|---|---|\n";
    // Same order as Axis, which indexes both this array and totals_; a new axis needs its label at
    // the matching position.
    static constexpr std::string_view kLabels[kAxes] = {
        "digest-characters", "digest-places", "codex-characters", "codex-places",
        "threads (recall is the signal)"};
    // The ratios come from the summed counts, not from averaging chapter ratios: two chapters with
    // tp 1 and 3 give one row with tp 4.
    for (int a = 0; a < kAxes; ++a) out_ << format_score_row(kLabels[a], totals_[a]) << "\n";
    out_ << "\nparse failures (app would mark these chapters degraded): " << failures_ << "\n";
  }

 private:
  std::expected<std::string, std::string> call(std::string_view system, std::string user,
                                               uint16_t max_tokens, float temperature,
                                               float top_p, uint16_t top_k,
                                               const json::Value* schema) {
    ChatCall c = new_chat_call(system, std::move(user), max_tokens, temperature, top_p, top_k,
                               schema);
    return chat_completion(client_, config_, c);
  }

  // Scores one axis of one chapter, adds it to the total and prints its row. The score of
  // a characters axis is kept for the predicted line that follows the places row.
  Score row(const GoldenChapter& ch, Axis axis, std::string_view axis_name,
            const std::vector<std::string>& predicted,
            const std::vector<std::vector<std::string>>& expected) {
    Score s = score_names(predicted, expected);
    totals_[axis] += s;
    if (axis == kDigestCharacters || axis == kCodexCharacters) last_chars_ = s;
    // The label carries an extra column separator, so the seven-column row of format_score_row
    // fills the eight-column chapter table.
    out_ << format_score_row(ch.name + " | " + std::string(axis_name), s) << "\n";
    return s;
  }

  const EvalConfig& config_;
  const models::HttpClient& client_;
  std::ostream& out_;
  std::ostream& err_;
  Score totals_[kAxes];
  Score last_chars_;
  // Counts per prompt, not per chapter: a chapter whose digest was split in three can add three
  // from that step alone.
  uint64_t failures_ = 0;
};

}  // namespace

int run_report(const EvalConfig& config, const std::vector<GoldenChapter>& chapters,
               models::HttpLimits limits, std::ostream& out, std::ostream& err) {
  out << "# Tamsel extraction eval\n\n- endpoint: " << config.url << "\n- model: " << config.model
      << "\n- constrained decoding: " << (config.schema ? "on" : "off")
      << "\n- chapters: " << chapters.size() << "\n\n";
  // Flushed so that the header is out before a client error appears on the other stream.
  out.flush();
  auto client = models::model_http_client(limits);
  if (!client) {
    err << "failed to create the HTTP client: " << client.error().display() << "\n";
    return 101;
  }
  out << "| chapter | axis | P | R | F1 | tp | fp | miss |\n|---|---|---|---|---|---|---|---|\n";
  Run run(config, *client, out, err);
  std::vector<extract::ChapterDigest> digests(chapters.size());
  for (std::size_t i = 0; i < chapters.size(); ++i) run.chapter_phase(chapters[i], digests[i]);
  run.thread_phase(chapters, digests);
  run.aggregate();
  out.flush();
  return 0;
}

int assayer_main(int argc, char** argv, const EnvLookup& env, std::ostream& out,
                 std::ostream& err) {
  EvalConfig config = read_eval_config(env);
  auto dir = golden_dir(argc, argv);
  auto chapters = load_golden_set(dir, err);
  if (!chapters) {
    err << "error: " << chapters.error() << "\n";
    out.flush();
    return 1;
  }
  return run_report(config, *chapters, models::HttpLimits{}, out, err);
}

}  // namespace tamsel::eval
