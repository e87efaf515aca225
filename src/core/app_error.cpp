/*
 * Builds error values from system failures and renders them for display. Raw error numbers and
 * those inside an error_code share one wording, and the kind's prefix is added only at display
 * time.
 */
#include "core/app_error.h"

#include <cstring>

namespace tamsel {

AppError AppError::io_errno(int err) {
  return io(std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
}

AppError AppError::io_code(const std::error_code& ec) {
  // The values of both categories are errno numbers here, so ENOENT gives "No such file or
  // directory (os error 2)" either way. Other categories number differently, so just their message
  // is kept.
  if (ec.category() == std::generic_category() || ec.category() == std::system_category())
    return io_errno(ec.value());
  return io(ec.message());
}

std::string_view AppError::prefix(Kind kind) {
  switch (kind) {
    case Kind::Io: return "io: ";
    case Kind::Json: return "json: ";
    case Kind::Http: return "http: ";
    case Kind::Notify: return "notify: ";
    case Kind::Trash: return "trash: ";
    case Kind::Docx: return "docx: ";
    case Kind::Api: return "api error: ";
    case Kind::InvalidArgument: return "invalid argument: ";
    case Kind::ChapterNotFound: return "chapter not found: ";
    case Kind::Other: return "other: ";
  }
  return "other: ";
}

std::string AppError::display() const {
  std::string out(prefix(kind_));
  out += text_;
  return out;
}

}  // namespace tamsel
