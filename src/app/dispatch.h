// The command dispatcher: finds a command by its exact name, reads its arguments in order
// with the fixed rejection texts, and runs it on the main thread, as a task of the run time,
// or in turn on the file queue's worker.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "app/app.h"
#include "app/write_claim.h"
#include "book/book.h"
#include "core/app_error.h"
#include "core/json.h"

namespace tamsel::app {

struct Request {
  std::string command;
  // The arguments the page sent; none when the call carried raw bytes instead.
  std::optional<json::Value> args = json::Value::object();
  Responder responder;
  std::string window = "main";
};

// The book a command names, with the path as sent. It is reached once the call's arguments
// are all read, so that a malformed call answers its decoding error first; a body that
// Call::run calls always has it.
struct BookRef {
  std::shared_ptr<std::shared_ptr<book::Book>> slot = std::make_shared<std::shared_ptr<book::Book>>();
  std::string path;
  explicit operator bool() const { return *slot != nullptr; }
  book::Book& operator*() const { return **slot; }
  book::Book* operator->() const { return slot->get(); }
};

// One call of a command while its arguments are read and its body runs. A command names
// what it reads with the readers below and hands them, with its body, to run(): run reads
// them in the order given, the first that fails rejects the call with the decoding text
// (every later one then reads nothing), the books they name are reached next (one that
// cannot be reached rejects the call with its own error), and only then is the body called
// with the values read. Arguments are read in no other way.
class Call {
 public:
  Call(App& app, Request request);
  Call(const Call&) = delete;
  Call& operator=(const Call&) = delete;
  ~Call();

  App& app() { return *app_; }
  AppState& state() { return app_->state; }
  const std::string& command() const { return request_.command; }
  // Whether the call has been answered (a reply or an error).
  bool answered() const { return request_.responder.answered(); }
  const std::string& window() const { return request_.window; }

  // The readers. arg<T>(key), by the type read:
  //   std::string                 text; absent or null rejected
  //   std::optional<std::string>  optional text; absent or null is none
  //   json::Value                 anything, null included; absent rejected
  //   std::optional<T>            a T by its own codec; absent or null is none
  //   T                           a T (a number, a record, a list) by its own codec; absent
  //                               or null rejected
  // A text argument that names a file is refused when it holds a NUL.
  template <class T>
  struct Arg {
    std::string_view key;
  };
  template <class T>
  static Arg<T> arg(std::string_view key) { return {key}; }
  // The book the text argument `key` names: the book held open when the path names it,
  // however spelled (book::Book::named_by: refused with book::book_moved_error, nothing read
  // or written, when the path no longer leads to its folder), or else a book opened once for
  // this call (refused with the opening's error, not_a_project_error when no book is there).
  // Gives a BookRef.
  struct BookArg {
    std::string_view key;
  };
  static BookArg book(std::string_view key) { return {key}; }
  // The record argument `key` (a T), and the book its project_path names: two values.
  template <class T>
  struct RecordAndBook {
    std::string_view key;
  };
  template <class T>
  static RecordAndBook<T> record_and_book(std::string_view key) { return {key}; }
  // Arguments read one by one into the members of one U, in the order given: one value.
  template <class U, class M>
  struct Field {
    std::string_view key;
    M U::*member;
  };
  template <class U, class M>
  static Field<U, M> field(std::string_view key, M U::*member) { return {key, member}; }
  template <class U, class... M>
  struct Fields {
    std::tuple<Field<U, M>...> fields;
  };
  template <class U, class... M>
  static Fields<U, M...> fields(Field<U, M>... f) { return {{f...}}; }

  // run(readers..., body): reads the readers in turn and calls body with what they read,
  // as lvalues in the same order, when every one was read and every book reached.
  template <class... ReadersThenBody>
  void run(ReadersThenBody&&... all) {
    static_assert(sizeof...(ReadersThenBody) >= 1, "run takes its readers, then the body");
    auto given = std::forward_as_tuple(std::forward<ReadersThenBody>(all)...);
    constexpr std::size_t n = sizeof...(ReadersThenBody) - 1;
    run_body(std::get<n>(given), given, std::make_index_sequence<n>{});
  }

  void reply(json::Value value);
  void reply_error(const AppError& error);
  // Hands the answer on (to a dialog that answers when it closes, a worker thread): the
  // call no longer answers by itself when it ends.
  Responder hand_over();
  template <class T>
  void reply_result(AppResult<T> result) {
    if (!result) return reply_error(result.error());
    if constexpr (std::is_void_v<T>)
      reply(json::Value());
    else
      reply(json::encode(*result));
  }
  // A successful answer: written straight from `value` as text where the responder takes
  // text, encoded as a Value otherwise. The same text either way.
  template <class T>
  void reply_written(const T& value) {
    if (request_.responder.takes_text())
      request_.responder.resolve_written([&](json::TextWriter& w) { json::write_text(w, value); });
    else
      reply(json::encode(value));
  }
  // What the queued write this call runs may still write, when it tells (see WriteClaim);
  // none otherwise.
  const std::shared_ptr<WriteClaim>& write_claim() const { return claim_; }
  void set_write_claim(std::shared_ptr<WriteClaim> claim) { claim_ = std::move(claim); }
  // A successful answer already written as compact JSON; `as_value` builds the same answer
  // for a responder that takes no text.
  void reply_text(std::string text, const std::function<json::Value()>& as_value);

 private:
  template <class Body, class Given, std::size_t... I>
  void run_body(Body& body, Given& given, std::index_sequence<I...>) {
    // A braced list is read from left to right: the arguments in the order given.
    std::tuple<decltype(read(std::get<I>(given)))...> parts{read(std::get<I>(given))...};
    if (!ok()) return;
    auto values = std::apply([](auto&... p) { return std::tuple_cat(std::move(p)...); }, parts);
    std::apply([&](auto&... v) { body(v...); }, values);
  }
  // Each reader gives a tuple of what it read (a placeholder once the call has failed).
  template <class T>
  std::tuple<T> read(const Arg<T>& r) { return {read_arg<T>(r.key)}; }
  std::tuple<BookRef> read(const BookArg& r) { return {book_at(text(r.key))}; }
  template <class T>
  std::tuple<T, BookRef> read(const RecordAndBook<T>& r) {
    auto a = record<T>(r.key);
    if (!a) return {T{}, BookRef{}};
    BookRef b = book_at(a->project_path);
    return {std::move(*a), std::move(b)};
  }
  template <class U, class... M>
  std::tuple<U> read(const Fields<U, M...>& r) {
    U u{};
    std::apply([&](const auto&... f) {
      ((u.*(f.member) = read_arg<std::remove_cvref_t<decltype(u.*(f.member))>>(f.key)), ...);
    }, r.fields);
    return {std::move(u)};
  }
  template <class T>
  T read_arg(std::string_view key) {
    if constexpr (std::is_same_v<T, std::string>)
      return text(key);
    else if constexpr (std::is_same_v<T, std::optional<std::string>>)
      return opt_text(key);
    else if constexpr (std::is_same_v<T, json::Value>)
      return value(key);
    else if constexpr (is_optional<T>::value)
      return record<typename T::value_type>(key, true);
    else
      return record<T>(key).value_or(T{});
  }
  template <class T>
  struct is_optional : std::false_type {};
  template <class T>
  struct is_optional<std::optional<T>> : std::true_type {};

  // Whether every argument read so far was well formed and the books they name were
  // reached: the first call after the readers reaches those books, and one that cannot be
  // reached rejects the call with its own error.
  bool ok();
  std::string text(std::string_view key);
  // The book at a path read already, reached at the next ok().
  BookRef book_at(const std::string& path);
  std::optional<std::string> opt_text(std::string_view key);
  json::Value value(std::string_view key);
  template <class T>
  std::optional<T> record(std::string_view key, bool optional = false) {
    const json::Value* v = lookup(key, optional);
    if (!v || (optional && v->is_null())) return std::nullopt;
    auto r = json::from_value<T>(*v);
    if (!r) {
      fail_decode(key, r.error().to_string());
      return std::nullopt;
    }
    return std::move(*r);
  }
  // Refuses the call when `value` of a key that names a file holds a NUL.
  void refuse_nul(std::string_view key, const std::optional<std::string>& value);
  const json::Value* lookup(std::string_view key, bool optional);
  void fail_decode(std::string_view key, std::string reason);

  App* app_;
  Request request_;
  // Reaches the books named since the last ok().
  void reach_books();

  bool failed_ = false;
  bool handed_over_ = false;
  std::shared_ptr<WriteClaim> claim_;
  std::vector<BookRef> pending_books_;
};

// Sync: on the main thread. Async: a task on a thread of the run time (kept and joined),
// answered later. Queued: a write run in
// turn on the file queue's worker, answered once it is on disk.
enum class Kind { Sync, Async, Queued };
// Who may call a command. Page: the program's own page, from any window (every command).
// MainWindow: the main window, as one of its permission set (a shell operation the page
// uses). NoWindow: no window (a shell operation the page never calls); refused "Command
// {name} not allowed by ACL".
enum class Access { Page, MainWindow, NoWindow };
using CommandFn = void (*)(Call&);
struct Command {
  std::string_view name;
  Kind kind;
  CommandFn run;
  // The lane of what the command works on: a queued command's writes go in turn on it, and
  // the command waits for the queued writes to what it reads (see waits_for).
  Lane lane = Lane::Files;
  Access access = Access::Page;
};

// The lanes of queued writes a command waits for, those to what it reads: every command of
// the book waits for the chapter and statistics writes (a read of one chapter, read_chapter,
// only for those that may still write that chapter, when every queued write there tells
// which it may: a replace across the book does); the registry's commands wait only
// for the registry's writes (they read no chapter: a registry read never waits behind a
// replace of a whole book); the statistics' commands only for the statistics' writes; those
// of the apart lane wait for nothing. A command held back counts as pending on its own
// lane, so a later command that could see what it changes keeps its place behind it.
Lanes waits_for(const Command& command);

// The commands the page calls, in table order (the shell's operations below are not among
// them).
std::span<const Command> command_table();
// The shell's operations, "plugin:<facility>|<operation>", rows of the same table read by
// the same readers: each runs on the main thread at once (the apart lane) and calls the
// shell's ShellOperations; a shell that offers none answers "Command {name} not found".
std::span<const Command> shell_operation_table();
// A command or a shell operation of that exact name.
const Command* find_command(std::string_view name);

// Handles one request: false (nothing answered) when the name is not a command. A call the
// command's access does not allow from the request's window is refused.
bool handle_invoke(App& app, Request request);

}  // namespace tamsel::app
