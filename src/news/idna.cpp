// Domain to ASCII as the URL Standard runs UTS #46: bidi and CONTEXTJ checks on,
// nontransitional processing, no STD3 rules, and the hyphen and DNS-length checks off.
#include <unicode/uidna.h>

#include <optional>
#include <string>
#include <string_view>

namespace tamsel::news {

std::optional<std::string> domain_to_ascii(std::string_view domain) {
  // Opened once, on the first call, and kept for the life of the process. If opening fails, the
  // null is kept as well and every later call returns nothing.
  static UIDNA* const idna = [] {
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* u = uidna_openUTS46(
        UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII, &status);
    return U_SUCCESS(status) ? u : nullptr;
  }();
  if (!idna) return std::nullopt;
  // ICU reports these conditions whatever the options are, so they are masked out of the result.
  // Any other error bit refuses the domain.
  constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
  // A first guess at the size: 56 bytes for a 10-byte domain. If it is too small, ICU reports the
  // length it needs and the second attempt uses that, plus one for the terminating zero.
  std::string out(domain.size() * 4 + 16, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t n = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                       out.data(), static_cast<int32_t>(out.size()), &info,
                                       &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(n) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status) || (info.errors & ~kIgnored) != 0) return std::nullopt;
    out.resize(static_cast<std::size_t>(n));
    return out;
  }
  return std::nullopt;
}

}  // namespace tamsel::news
