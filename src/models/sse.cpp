// Server-sent event framing: bytes are buffered and cut into blocks at LF LF; each whole
// block is decoded as UTF-8 (so a character split between network pieces stays whole)
// and its "event:" and "data:" lines are read.
#include <cstring>

#include "core/unicode.h"
#include "models/models.h"

namespace tamsel::models {
namespace {

bool ascii_space(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0d); }

// Leading and trailing White_Space, with a fast path for ASCII ends.
std::string_view trim_start_ws(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      if (!ascii_space(c)) break;
      ++i;
      continue;
    }
    unicode::CodePoint cp = unicode::decode_at(s, i);
    if (!cp.valid || !unicode::is_white_space(cp.cp)) break;
    i += cp.size;
  }
  return s.substr(i);
}

std::string_view trim_end_ws(std::string_view s) {
  std::size_t end = s.size();
  while (end > 0) {
    unsigned char c = static_cast<unsigned char>(s[end - 1]);
    if (c < 0x80) {
      if (!ascii_space(c)) break;
      --end;
      continue;
    }
    // Back to the start of the last character (at most three continuation bytes).
    std::size_t begin = end - 1;
    while (begin > 0 && end - begin < 4 &&
           (static_cast<unsigned char>(s[begin]) & 0xC0) == 0x80)
      --begin;
    unicode::CodePoint cp = unicode::decode_at(s, begin);
    if (!cp.valid || begin + cp.size != end || !unicode::is_white_space(cp.cp)) break;
    end = begin;
  }
  return s.substr(0, end);
}

class Framer {
 public:
  Framer(const SseConsumer& consume, SseDelivery delivery)
      : consume_(consume), delivery_(delivery) {}

  enum class Fed { More, Stopped, TooLarge };

  // Appends one network piece and handles every block it completes.
  Fed feed(std::string_view piece) {
    buf_.append(piece);
    for (;;) {
      std::size_t from = scan_ > start_ ? scan_ : start_;
      std::size_t end = find_block_end(from);
      if (end == std::string::npos) {
        // Resume at the last byte next time: it may be the first LF of the pair.
        scan_ = buf_.size() > start_ ? buf_.size() - 1 : start_;
        break;
      }
      std::string_view raw(buf_.data() + start_, end + 2 - start_);
      start_ = end + 2;
      scan_ = start_;
      if (!handle_block(raw)) return Fed::Stopped;
    }
    // Bytes without a blank line are held only up to the cap.
    if (buf_.size() - start_ > kMaxReplyBytes) return Fed::TooLarge;
    // Drop the handled blocks once they make up most of the buffer.
    if (start_ > 0 && (start_ >= buf_.size() || start_ > 65536)) {
      buf_.erase(0, start_);
      scan_ -= start_;
      start_ = 0;
    }
    return Fed::More;
  }

 private:
  std::size_t find_block_end(std::size_t from) const {
    const char* base = buf_.data();
    std::size_t size = buf_.size();
    while (from + 1 < size) {
      const void* hit = std::memchr(base + from, '\n', size - from - 1);
      if (!hit) return std::string::npos;
      std::size_t p = static_cast<const char*>(hit) - base;
      if (base[p + 1] == '\n') return p;
      from = p + 1;
    }
    return std::string::npos;
  }

  bool handle_block(std::string_view raw) {
    std::string decoded;
    std::string_view block = raw;
    if (!unicode::is_valid_utf8(raw)) {
      decoded = unicode::decode_lossy(raw);
      block = decoded;
    }
    std::string event;
    pending_.clear();
    std::size_t pos = 0;
    while (pos < block.size()) {
      std::size_t nl = block.find('\n', pos);
      if (nl == std::string_view::npos) nl = block.size();
      std::string_view line = block.substr(pos, nl - pos);
      pos = nl + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      line = trim_start_ws(line);
      if (line.starts_with("event:")) {
        event = std::string(trim_end_ws(trim_start_ws(line.substr(6))));
      } else if (line.starts_with("data:")) {
        std::string_view data = trim_end_ws(trim_start_ws(line.substr(5)));
        if (data.empty()) continue;
        if (delivery_ == SseDelivery::Line) {
          if (!consume_(event, data)) return false;
        } else {
          pending_.push_back(data);
        }
      }
    }
    for (std::string_view data : pending_)
      if (!consume_(event, data)) return false;
    return true;
  }

  const SseConsumer& consume_;
  SseDelivery delivery_;
  std::string buf_;
  std::size_t start_ = 0;  // first byte not yet part of a handled block
  std::size_t scan_ = 0;   // where the search for LF LF goes on
  std::vector<std::string_view> pending_;
};

}  // namespace

AppResult<void> read_sse_stream(const PieceSource& body, const SseConsumer& consume,
                                const SseOptions& options) {
  Framer framer(consume, options.delivery);
  for (;;) {
    auto piece = body();
    if (!piece) return fail(piece.error());
    // The end of the body: an unterminated last block is dropped.
    if (!*piece) return {};
    if (options.on_piece && !options.on_piece()) return {};
    switch (framer.feed(**piece)) {
      case Framer::Fed::More: break;
      case Framer::Fed::Stopped: return {};
      case Framer::Fed::TooLarge: return fail(AppError::http(std::string(kBlockTooLargeText)));
    }
  }
}

AppResult<void> read_sse_stream(HttpResponse& body, const SseConsumer& consume,
                                const SseOptions& options) {
  return read_sse_stream([&body] { return body.next_piece(); }, consume, options);
}

AppResult<std::string> read_plain_text(const PieceSource& body, const TextParser& parse) {
  std::string answer;
  std::optional<AppError> failure;
  auto read = read_sse_stream(
      body,
      [&](std::string_view event, std::string_view data) {
        TextStreamEvent e = parse(event, data);
        switch (e.kind) {
          case TextStreamEvent::Kind::Text:
            if (e.text.size() > kMaxReplyBytes - answer.size()) {
              failure = AppError::http(std::string(kReplyTooLargeText));
              return false;
            }
            answer += e.text;
            return true;
          case TextStreamEvent::Kind::Done: return false;
          case TextStreamEvent::Kind::Error:
            failure = AppError::api(std::move(e.text));
            return false;
          case TextStreamEvent::Kind::Skip: return true;
        }
        return true;
      },
      SseOptions{SseDelivery::Line, {}});
  if (failure) return fail(std::move(*failure));
  if (!read) return fail(read.error());
  return answer;
}

AppResult<std::string> read_plain_text(HttpResponse& body, const TextParser& parse) {
  return read_plain_text([&body] { return body.next_piece(); }, parse);
}

}  // namespace tamsel::models
