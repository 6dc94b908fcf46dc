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
    // What the SQL builder relies on: plain column names, one value per operator except in(),
    // whose list may be empty ("item_id=in.()" matches nothing) but stays bounded.
    for (const auto& f : q.filters) {
      if (!is_identifier(f.column)) __builtin_trap();
      if (f.op == FilterOp::in ? f.values.size() > 5000 : f.values.size() != 1) __builtin_trap();
    }
    for (const auto& s : q.select)
      if (s.column != "*" && (!is_identifier(s.column) || !is_identifier(s.alias))) __builtin_trap();
    for (const auto& o : q.order)
      if (!is_identifier(o.column)) __builtin_trap();
  } else if (e.message.empty()) {
    __builtin_trap();
  }
  std::vector<std::string> list;
  parse_in_list(text, list);
  return 0;
}
