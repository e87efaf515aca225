// The one error type of the back end. Every fallible operation returns
// std::expected<T, AppError>; its display text is all the page ever learns of a failure.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <system_error>

#include "core/json_error.h"

namespace tamsel {

class AppError {
 public:
  // Declaration order matters: it is the order of the variants users see documented.
  enum class Kind {
    Io,
    Json,
    Http,
    Notify,
    Trash,
    Docx,
    Api,
    InvalidArgument,
    ChapterNotFound,
    Other,
  };

  // Facility errors: the text is the facility's own rendering of the failure.
  static AppError io(std::string text) { return {Kind::Io, std::move(text)}; }
  // An operating-system error number, rendered as "<description> (os error N)".
  static AppError io_errno(int err);
  static AppError io_code(const std::error_code& ec);
  static AppError json(const json::Error& e) { return {Kind::Json, e.to_string()}; }
  static AppError http(std::string text) { return {Kind::Http, std::move(text)}; }
  static AppError notify(std::string text) { return {Kind::Notify, std::move(text)}; }
  static AppError trash(std::string text) { return {Kind::Trash, std::move(text)}; }
  // Text variants: composed by the raising code.
  static AppError docx(std::string text) { return {Kind::Docx, std::move(text)}; }
  static AppError api(std::string text) { return {Kind::Api, std::move(text)}; }
  static AppError invalid_argument(std::string text) {
    return {Kind::InvalidArgument, std::move(text)};
  }
  static AppError chapter_not_found(std::string text) {
    return {Kind::ChapterNotFound, std::move(text)};
  }
  static AppError other(std::string text) { return {Kind::Other, std::move(text)}; }

  Kind kind() const { return kind_; }
  // The inner text, without the prefix.
  const std::string& text() const { return text_; }
  // The prefix of a kind, ending in one blank ("io: ", "api error: ", ...).
  static std::string_view prefix(Kind kind);
  // The display text: prefix followed by the inner text.
  std::string display() const;

  bool operator==(const AppError&) const = default;

 private:
  AppError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

template <class T>
using AppResult = std::expected<T, AppError>;

// Shorthand for returning a failure: `return fail(AppError::other("x"));`
inline std::unexpected<AppError> fail(AppError e) { return std::unexpected(std::move(e)); }

}  // namespace tamsel
