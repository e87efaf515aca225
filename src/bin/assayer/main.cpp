// assayer: scores the AI extraction against a golden set of labelled chapters.
#include <sys/sysinfo.h>

#include <cstdlib>
#include <iostream>
#include <string>

#include "eval/eval.h"
#include "extract/extract.h"
#include "models/models.h"

namespace {

uint64_t physical_memory() {
#ifdef TAMSEL_TEST_BUILD
  // The test build lets a test stand in for the machine's memory size.
  if (const char* v = std::getenv("TAMSEL_TEST_TOTAL_MEMORY_BYTES")) {
    if (auto n = tamsel::eval::parse_budget(v)) return *n;
  }
#endif
  struct sysinfo si {};
  if (::sysinfo(&si) != 0) return 0;
  return static_cast<uint64_t>(si.totalram) * (si.mem_unit == 0 ? 1 : si.mem_unit);
}

}  // namespace

int main(int argc, char** argv) {
  tamsel::models::init_http_library();
  tamsel::extract::set_total_memory_source(physical_memory);
  return tamsel::eval::assayer_main(argc, argv, tamsel::eval::process_env(), std::cout,
                                    std::cerr);
}
