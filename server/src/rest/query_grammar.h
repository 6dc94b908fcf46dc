#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pinwhirl::server {

// The part of the REST query language the client library sends for our calls:
//   select=a,b,alias:c | *        column list (no embedding, no casts, no JSON paths)
//   col=[not.]op.value             op: eq neq gt gte lt lte like ilike is in
//   col=in.(a,"b,c",d)             values with , . : ( ) arrive double-quoted
//   order=a.asc,b.desc.nullslast   limit=n  offset=n  on_conflict=a,b  columns="a","b"
enum class FilterOp { eq, neq, gt, gte, lt, lte, like, ilike, is, in };

struct Filter {
  std::string column;
  FilterOp op = FilterOp::eq;
  bool negated = false;
  std::vector<std::string> values;  // one value, or the list of in(...)
};

struct OrderTerm {
  std::string column;
  bool descending = false;
  std::optional<bool> nulls_first;
};

struct SelectItem {
  std::string alias;   // the output key
  std::string column;  // "*" for every column
};

struct RestQuery {
  std::vector<SelectItem> select;  // empty means "*"
  std::vector<Filter> filters;
  std::vector<OrderTerm> order;
  std::optional<std::int64_t> limit, offset;
  std::vector<std::string> on_conflict;
  std::vector<std::string> columns;
};

struct GrammarError {
  std::string message;
  std::string details;
};

// Never throws; hostile input yields false and an error in the REST error shape's words.
bool parse_rest_query(std::string_view query_string, RestQuery& out, GrammarError& error);

// Pieces, exposed for tests.
bool parse_select_list(std::string_view text, std::vector<SelectItem>& out, GrammarError& error);
bool parse_order_list(std::string_view text, std::vector<OrderTerm>& out, GrammarError& error);
bool parse_filter(const std::string& column, std::string_view text, Filter& out, GrammarError& error);
bool parse_in_list(std::string_view text, std::vector<std::string>& out);
bool is_identifier(std::string_view name);

}  // namespace pinwhirl::server
