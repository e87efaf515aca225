// The one request of every extraction call, the chapter digest and the thread call of one
// chapter.
#include <utility>

#include "extract_runs/thread_pass.h"

namespace tamsel::extract_runs {
namespace {

// The label picks only the wording of a refused request. A label other than the digest and threads
// ones falls through to the plain extract wording, so a new kind of call needs its own line here
// to be named correctly.
models::ErrorTemplate wording_for(std::string_view label) {
  if (label == extract::kDigestLabel) return models::ErrorTemplate::UnifiedExtract;
  if (label == extract::kThreadsLabel) return models::ErrorTemplate::ThreadsExtract;
  return models::ErrorTemplate::Extract;
}

// The fields are filled by position, so their order must follow ModelCallSpec. The schema goes in
// as an address, so the object it points to must outlive the call.
extract::ModelCallSpec digest_call(std::string prompt, float temperature) {
  return {std::string(extract::kDigestSystemPrompt), std::move(prompt), &extract::digest_reply_schema(),
          temperature, extract::kDigestTopP, extract::kDigestMaxTokens, extract::kDigestTopK};
}

}  // namespace

AppResult<std::string> request_model_text(std::string_view label, const ModelRoute& route,
                                          const extract::ModelCallSpec& call) {
  // Both branches below fill the request and the line parser, so that sending and reading are
  // shared by the local and the cloud route.
  models::ProviderRequest request;
  models::TextParser parse;
  std::shared_ptr<models::ModelProvider> cloud;
  if (route.provider == kLocalProvider) {
    // The runtime pointer and the function inside it can each be unset, and calling an empty
    // std::function would throw.
    if (!route.local || !route.local->ensure)
      return fail(AppError::other("the local model runtime is not available"));
    auto endpoint = route.local->ensure(route.model);
    if (!endpoint) return fail(endpoint.error());
    models::LocalSampling sampling;
    // The schema and the sampling values travel only on this route. The cloud branch passes just
    // the model, the key and the two prompts.
    if (call.schema) sampling.schema = *call.schema;
    sampling.temperature = call.temperature;
    sampling.top_p = call.top_p;
    sampling.max_tokens = call.max_tokens;
    sampling.top_k = call.top_k;
    request = models::build_local_json_request(*endpoint, call.system, call.user, sampling);
    parse = [](std::string_view, std::string_view data) { return models::parse_local_stream_line(data); };
  } else {
    auto provider = models::provider_for(route.provider, route.hosts);
    if (!provider) return fail(provider.error());
    cloud = std::move(*provider);
    request = cloud->build_request(route.model, route.api_key, call.system, call.user);
    // The lambda holds its own shared pointer, so the provider stays alive as long as the parser
    // that calls into it.
    parse = [cloud](std::string_view event, std::string_view data) {
      return cloud->parse_stream_line(event, data);
    };
  }
  auto client = models::model_http_client(route.limits);
  if (!client) return fail(client.error());
  // The client polls the flag through a raw pointer, so the flag must outlive this call.
  if (const std::atomic<bool>* cancel = route.cancel) client->set_cancel([cancel] { return cancel->load(); });
  auto response = models::send_and_check(*client, request, route.provider, wording_for(label));
  if (!response) return fail(response.error());
  return models::read_plain_text(*response, parse);
}

AppResult<std::string> request_with_restart(std::string_view label, const ModelRoute& route,
                                            const extract::ModelCallSpec& call) {
  auto first = request_model_text(label, route, call);
  // The first result is final when it succeeded, came from a cloud provider, failed for a reason a
  // restart would not cure, or the run was cancelled meanwhile. The cancel test keeps a cancelled
  // run from restarting the server.
  if (first || route.provider != kLocalProvider || !models::is_retryable_local_error(first.error()) ||
      (route.cancel && route.cancel->load()))
    return first;
  // The restart hook is optional, and without it the call is still repeated. The repeat goes
  // through `ensure` again, which brings the server back up.
  if (route.local && route.local->restart) route.local->restart();
  auto second = request_model_text(label, route, call);
  // Only two retryable failures in a row get the long advice text. If the second failure is of
  // another kind, it is returned unchanged and the first one is dropped.
  if (second || !models::is_retryable_local_error(second.error())) return second;
  return fail(AppError::api(second.error().display() + " \u2014 " + std::string(kLocalFailedTwiceText) +
                            " (First attempt: " + first.error().display() + ")"));
}

AppResult<extract::ChapterDigest> digest_chapter(const project::BookAt& project,
                                                 const extract::ChapterText& chapter,
                                                 const ModelRoute& route) {
  // The hash covers the chapter text alone, so an edit to the text makes the stored digest miss,
  // while a new title does not.
  std::string hash = extract::content_hash(chapter.text);
  if (auto cached = load_chapter_digest(project, chapter.file);
      cached && cached->content_hash == hash && !extract::digest_is_empty(*cached))
    return std::move(*cached);

  std::vector<extract::ChapterDigest> parts;
  // A chapter over the provider's prompt budget is split into several prompts, each answered by
  // its own digest and joined after the loop.
  for (auto& prompt : extract::split_digest_prompts(chapter, extract::prompt_budget(route.provider))) {
    auto call = digest_call(std::move(prompt), extract::kDigestTemperature);
    auto reply = request_with_restart(extract::kDigestLabel, route, call);
    // One failed part fails the whole chapter. The parts already answered are dropped and nothing
    // is cached, so the next run asks for them all again.
    if (!reply) return fail(reply.error());
    auto digest = extract::parse_digest_reply(*reply);
    if (extract::digest_is_empty(digest)) {
      // The same call object is sent again with just the temperature changed, since its prompt was
      // not consumed. A second empty digest is accepted and goes into the merge.
      call.temperature = extract::kDigestRetryTemperature;
      auto again = request_with_restart(extract::kDigestLabel, route, call);
      if (!again) return fail(again.error());
      digest = extract::parse_digest_reply(*again);
    }
    parts.push_back(std::move(digest));
  }
  auto merged = extract::merge_part_digests(parts);
  // Both fields must be set before storing: the file names the cache entry, and the hash is what
  // the next run compares. The local hash is moved from here and must not be read afterwards.
  merged.file = chapter.file;
  merged.content_hash = std::move(hash);
  if (!extract::digest_is_empty(merged)) store_chapter_digest(project, merged);
  return merged;
}

AppResult<std::vector<extract::AiThreadItem>> extract_threads_for_chapter(
    const ModelRoute& route, const extract::ChapterText& chapter, std::size_t index,
    const extract::ThreadPromptContext& ctx, const std::set<std::string>& used_names,
    std::string_view pre_analysis) {
  // The budget is handed to the prompt builder, so this call sends one prompt per chapter instead
  // of splitting it as the digest does.
  std::size_t limit = extract::prompt_budget(route.provider);
  extract::ModelCallSpec call{std::string(extract::kThreadsSystemPrompt),
                              extract::build_threads_prompt(chapter, index, ctx, used_names, pre_analysis, limit),
                              &extract::threads_reply_schema(),
                              extract::kThreadsTemperature,
                              extract::kThreadsTopP,
                              extract::kThreadsMaxTokens,
                              extract::kThreadsTopK};
  auto reply = request_with_restart(extract::kThreadsLabel, route, call);
  if (!reply) return fail(reply.error());
  auto parsed = extract::parse_threads_reply(*reply);
  // Unlike an empty digest, a reply that cannot be parsed is an error here and is not asked for
  // again.
  if (!parsed) return fail(parsed.error());
  return std::move(parsed->threads);
}

}  // namespace tamsel::extract_runs
