// The rows of the spelling of the chapter text.
#include "app/commands/rows.h"
#include "spelling/spelling.h"

namespace tamsel::app::rows {

void spelling_check(Call& c) {
  c.run(c.arg<std::vector<std::string>>("words"), [&](auto& w) { c.reply_result(spelling::check_words(w)); });
}

void spelling_accept(Call& c) {
  c.run(c.arg<std::string>("word"), [&](std::string& w) { c.reply_result(spelling::accept_word(w)); });
}

}  // namespace tamsel::app::rows
