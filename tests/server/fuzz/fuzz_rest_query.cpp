// libFuzzer target: the REST query-string grammar (filters, select, order, in-lists).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "rest/query_grammar.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pinwhirl::server;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  RestQuery q;
  GrammarError e;
  if (parse_rest_query(text, q, e)) {
    for (const auto& f : q.filters) {
      if (f.values.empty() || f.column.empty()) __builtin_trap();
    }
  }
  std::vector<std::string> list;
  parse_in_list(text, list);
  return 0;
}
