// The rows of the writing assistant: the chat, the one-shot text operations and the chat
// threads kept with a book.
#include <memory>

#include "app/commands/rows.h"
#include "assistant/assistant.h"
#include "assistant/evidence.h"
#include "assistant/text_ops.h"

namespace tamsel::app::rows {
namespace {

// What the chat takes from the application's services, and a thread of its own for each
// streamed answer.
assistant::ChatServices chat_services(Call& c) {
  const Services& app = c.app().services;
  assistant::ChatServices s;
  s.api_key = app.api_key;
  s.ensure_local_runtime = app.ensure_local_runtime;
  s.prepare_evidence = assistant::prepare_veyra_evidence;
  // The stream's thread may still run after this call has ended, so the closure takes pointers
  // into the application and not the Call. They stay valid because the destructor of App joins the
  // run time before its members go.
  assistant::ChatCancel* cancel = &c.state().chat_cancel;
  Runtime* tasks = &c.app().runtime;
  s.start_stream = [emit = assistant::EmitFn(app.emit), cancel, tasks](assistant::ChatServices::StreamStart start) {
    // The start is shared so that its id can still be read below when no thread could be started.
    // Once a thread runs it moves the contents out, so held must not be read after a successful
    // spawn.
    auto held = std::make_shared<assistant::ChatServices::StreamStart>(std::move(start));
    const bool started = tasks->spawn([emit, cancel, held](std::stop_token stop) {
      assistant::ChatStreamEnv env;
      env.emit = emit;
      env.cancel = cancel;
      env.stop = std::move(stop);
      assistant::run_chat_stream(env, std::move(*held));
    });
    // Without this event the page would get no word from a stream that never ran, since
    // run_chat_stream is entered only on the spawned thread.
    if (!started) assistant::emit_stream_error(emit, held->id, "the stream could not be started");
  };
  return s;
}

// What the one-shot text operations take of the application's services.
assistant::CommandServices command_services(Call& c) {
  const Services& app = c.app().services;
  assistant::CommandServices s;
  s.api_key = app.api_key;
  s.ensure_local_runtime = app.ensure_local_runtime;
  s.emit = app.emit;
  s.tasks = &c.app().runtime;
  return s;
}

}  // namespace

void ai_chat(Call& c) {
  c.run(c.book("projectPath"), c.arg<std::vector<assistant::ChatInMessage>>("messages"), c.arg<std::string>("provider"),
        c.arg<std::string>("model"), c.arg<std::optional<assistant::VeyraActiveContext>>("activeContext"),
        [&](BookRef& b, auto& m, std::string& prov, std::string& model, auto& ctx) {
          // The services are built afresh for each chat, and b.path goes along beside at(b), which
          // is made from the folder alone.
          c.reply_result(assistant::ai_chat(chat_services(c), at(b), b.path, m, prov, model, ctx));
        });
}

void ai_command(Call& c) {
  c.run(c.arg<std::string>("command"), c.arg<std::string>("text"), c.arg<std::optional<std::string>>("context"),
        c.arg<std::string>("provider"), c.arg<std::string>("model"),
        [&](std::string& cmd, std::string& text, auto& ctx, std::string& prov, std::string& model) {
          c.reply_result(assistant::ai_command(command_services(c), cmd, text, ctx, prov, model));
        });
}

void cancel_chat(Call& c) {
  c.run(c.arg<std::string>("id"), [&](std::string& id) {
    // Reaches the stream through the ChatCancel whose address chat_services gave its thread. The
    // row does not look whether a stream with this id exists, and the page gets null either way.
    assistant::cancel_chat(c.state().chat_cancel, id);
    c.reply(json::Value());
  });
}

void list_chat_threads(Call& c) {
  c.run(c.book("projectPath"), [&](BookRef& b) { c.reply_result(assistant::list_chat_threads(b->folder())); });
}

void read_chat_thread(Call& c) {
  c.run(c.book("projectPath"), c.arg<std::string>("id"),
        [&](BookRef& b, std::string& id) { c.reply_result(assistant::read_chat_thread(b->folder(), id)); });
}

void write_chat_thread(Call& c) {
  // The thread is moved into the writer, so t is spent after this call. This is the one row here
  // that answers through reply_noting_damage and not reply_result.
  c.run(c.book("projectPath"), c.arg<assistant::ChatThread>("thread"),
        [&](BookRef& b, auto& t) { reply_noting_damage(c, assistant::write_chat_thread(b->folder(), std::move(t))); });
}

void delete_chat_thread(Call& c) {
  c.run(c.book("projectPath"), c.arg<std::string>("id"),
        [&](BookRef& b, std::string& id) { c.reply_result(assistant::delete_chat_thread(b->folder(), id)); });
}

}  // namespace tamsel::app::rows
