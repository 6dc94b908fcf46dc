/*
 * Turns a REST query string into a RestQuery of selected columns, ordering, paging and filters, or
 * into an error message with optional details. parse_rest_query splits the string into pairs and
 * hands each value to the parser for its key; a key it does not know is taken as a column name and
 * its value as a filter. Column names pass through is_identifier before they are accepted, while
 * filter values stay plain text. Parsing stops at the first error, and the output may then be
 * partly filled, so it is usable only after a true result.
 */
#include "rest/query_grammar.h"

#include <cctype>

#include "http/url_codec.h"

namespace pinwhirl::server {

namespace {

constexpr std::size_t kMaxInValues = 5000;
constexpr std::int64_t kMaxCount = 1000000000;

// Returns false so that a parser can report and leave in one statement. Details are overwritten
// even when none are given, so none linger from an earlier error.
bool fail(GrammarError& e, const std::string& message, const std::string& details = "") {
  e.message = message;
  e.details = details;
  return false;
}

// Gives one piece more than there are separators, empty ones included: "a,,b" yields "a", "" and
// "b", and empty text yields one empty piece. Callers may therefore read the first piece without a
// check. The pieces point into `text` and must not outlive it.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const auto p = text.find(sep, start);
    out.push_back(text.substr(start, p == std::string_view::npos ? std::string_view::npos : p - start));
    if (p == std::string_view::npos) break;
    start = p + 1;
  }
  return out;
}

bool parse_count(std::string_view text, std::int64_t& out) {
  // Ten digits reach at most 9999999999, which fits 64 bits, so the loop cannot overflow before
  // the ceiling is checked. Signs and blanks are refused, while leading zeros pass: "007" gives 7.
  if (text.empty() || text.size() > 10) return false;
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > kMaxCount) return false;
  out = v;
  return true;
}

// Appends to `out` without clearing it. Empty text fails, because its single empty piece is no
// identifier.
bool parse_column_list(std::string_view text, std::vector<std::string>& out) {
  for (auto part : split(text, ',')) {
    // Quotes are only peeled off and allow no extra characters: "id" in quotes gives id, but a
    // quoted name with a blank or comma inside is still refused.
    if (part.size() >= 2 && part.front() == '"' && part.back() == '"') part = part.substr(1, part.size() - 2);
    if (!is_identifier(part)) return false;
    out.emplace_back(part);
  }
  return !out.empty();
}

}  // namespace

bool is_identifier(std::string_view name) {
  if (name.empty() || name.size() > 63) return false;
  // The cast matters because isalpha and isalnum are undefined for negative values, which bytes
  // above 127 have where char is signed.
  if (!std::isalpha(static_cast<unsigned char>(name[0])) && name[0] != '_') return false;
  for (char c : name)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
  return true;
}

// Reads items of the form column, alias:column or *. Thus "name:title,id" gives column title with
// alias name, then column id with alias id. Empty text succeeds with an empty list.
bool parse_select_list(std::string_view text, std::vector<SelectItem>& out, GrammarError& error) {
  out.clear();
  if (text.empty()) return true;
  for (auto part : split(text, ',')) {
    SelectItem item;
    const auto colon = part.find(':');
    if (colon != std::string_view::npos) {
      // Looked at before the alias, so that "id::text" is reported as a cast and not as a bad
      // column name ":text".
      if (part.compare(colon, 2, "::") == 0)
        return fail(error, "failed to parse select parameter (" + std::string(text) + ")",
                    "casts are not supported");
      item.alias = std::string(part.substr(0, colon));
      part = part.substr(colon + 1);
      if (!is_identifier(item.alias))
        return fail(error, "failed to parse select parameter (" + std::string(text) + ")");
    }
    if (part == "*") {
      // A star stands for many columns and cannot carry one alias; its item keeps the alias empty.
      if (!item.alias.empty())
        return fail(error, "failed to parse select parameter (" + std::string(text) + ")");
      item.column = "*";
    } else if (is_identifier(part)) {
      item.column = std::string(part);
      if (item.alias.empty()) item.alias = item.column;
    } else {
      return fail(error, "failed to parse select parameter (" + std::string(text) + ")",
                  "only plain column names are supported");
    }
    out.push_back(std::move(item));
  }
  return true;
}

// Each term is a column, then an optional direction, then an optional null placement:
// "rank.desc.nullslast". Empty text is an error here, unlike in parse_select_list.
bool parse_order_list(std::string_view text, std::vector<OrderTerm>& out, GrammarError& error) {
  out.clear();
  for (auto term : split(text, ',')) {
    const auto parts = split(term, '.');
    OrderTerm o;
    if (!is_identifier(parts[0])) return fail(error, "failed to parse order (" + std::string(text) + ")");
    o.column = std::string(parts[0]);
    for (std::size_t i = 1; i < parts.size(); ++i) {
      // A direction counts only right after the column, so "rank.nullsfirst.desc" fails. The
      // placement tests also refuse a contradiction such as "rank.nullsfirst.nullslast".
      if (parts[i] == "asc" && i == 1)
        o.descending = false;
      else if (parts[i] == "desc" && i == 1)
        o.descending = true;
      else if (parts[i] == "nullsfirst" && !o.nulls_first)
        o.nulls_first = true;
      else if (parts[i] == "nullslast" && !o.nulls_first)
        o.nulls_first = false;
      else
        return fail(error, "failed to parse order (" + std::string(text) + ")");
    }
    out.push_back(std::move(o));
  }
  return true;
}

// Splits by hand because a quoted value may hold commas and parentheses: ("a,b",c) gives two
// values, a,b and c. An empty pair of parentheses gives no values, whereas ("") gives one empty
// value, and so does the gap in (a,,b).
bool parse_in_list(std::string_view text, std::vector<std::string>& out) {
  out.clear();
  if (text.size() < 2 || text.front() != '(' || text.back() != ')') return false;
  text = text.substr(1, text.size() - 2);
  if (text.empty()) return true;
  std::size_t i = 0;
  for (;;) {
    std::string value;
    if (i < text.size() && text[i] == '"') {
      ++i;
      bool closed = false;
      while (i < text.size()) {
        const char c = text[i++];
        // A backslash takes the next character literally, which is how a quoted value can contain
        // a quote or a backslash. It has no such meaning in unquoted values.
        if (c == '\\' && i < text.size()) {
          value += text[i++];
        } else if (c == '"') {
          closed = true;
          break;
        } else {
          value += c;
        }
      }
      if (!closed) return false;
      // Only a comma or the end may follow a closing quote, so ("a"b) is refused.
      if (i < text.size() && text[i] != ',') return false;
    } else {
      while (i < text.size() && text[i] != ',') {
        if (text[i] == '"' || text[i] == '(' || text[i] == ')') return false;
        value += text[i++];
      }
    }
    out.push_back(std::move(value));
    // Checked after the push, so exactly kMaxInValues values still pass.
    if (out.size() > kMaxInValues) return false;
    if (i >= text.size()) return true;
    ++i;                                 // the comma
    if (i >= text.size()) return false;  // trailing comma
  }
}

// Reads "[not.]operator.value": column age with "not.gte.18" gives a negated gte with the value
// "18". On success `values` has one entry, except for `in`, which may have none or many.
bool parse_filter(const std::string& column, std::string_view text, Filter& out, GrammarError& error) {
  out = Filter{};
  out.column = column;
  // Only the first 200 characters of the condition are quoted in errors, which keeps a long list
  // out of the message.
  const std::string whole = column + "=" + std::string(text.substr(0, 200));
  if (!is_identifier(column))
    return fail(error, "failed to parse filter (" + whole + ")", "unknown or invalid column name");
  // Stripped once only; in "not.not.eq.1" the second "not" is looked up as an operator and
  // refused.
  if (text.compare(0, 4, "not.") == 0) {
    out.negated = true;
    text = text.substr(4);
  }
  // Only the first dot separates, so "eq.3.5" keeps "3.5" whole, and "eq." is accepted with an
  // empty value.
  const auto dot = text.find('.');
  if (dot == std::string_view::npos) return fail(error, "failed to parse filter (" + whole + ")");
  const std::string_view op = text.substr(0, dot);
  const std::string_view value = text.substr(dot + 1);
  static const std::pair<const char*, FilterOp> ops[] = {
      {"eq", FilterOp::eq}, {"neq", FilterOp::neq}, {"gt", FilterOp::gt},     {"gte", FilterOp::gte},
      {"lt", FilterOp::lt}, {"lte", FilterOp::lte}, {"like", FilterOp::like}, {"ilike", FilterOp::ilike},
      {"is", FilterOp::is}, {"in", FilterOp::in}};
  bool known = false;
  for (const auto& [name, kind] : ops) {
    // Compares the whole word, so "gte" cannot match the "gt" entry, and upper case is not
    // recognised.
    if (op == name) {
      out.op = kind;
      known = true;
    }
  }
  if (!known) return fail(error, "failed to parse filter (" + whole + ")", "unsupported operator");
  if (out.op == FilterOp::in) {
    if (!parse_in_list(value, out.values))
      return fail(error, "failed to parse filter (" + whole + ")", "bad list");
  } else if (out.op == FilterOp::is) {
    if (value != "null" && value != "true" && value != "false" && value != "unknown")
      return fail(error, "failed to parse filter (" + whole + ")", "is expects null, true, false or unknown");
    out.values.emplace_back(value);
  } else {
    out.values.emplace_back(value);
  }
  return true;
}

// Repeated keys differ in effect: filters add up, so "age=gte.18&age=lt.65" gives two, while a
// later select, order, limit or offset replaces the earlier one.
bool parse_rest_query(std::string_view query_string, RestQuery& out, GrammarError& error) {
  out = RestQuery{};
  std::vector<std::pair<std::string, std::string>> pairs;
  if (!parse_query_pairs(query_string, pairs))
    return fail(error, "failed to parse query string", "bad percent-encoding");
  if (pairs.size() > 200) return fail(error, "too many query parameters");
  for (const auto& [key, value] : pairs) {
    if (key == "select") {
      // The client strips blanks outside quotes; do the same for hand-written requests.
      std::string compact;
      for (char c : value)
        if (!std::isspace(static_cast<unsigned char>(c))) compact += c;
      if (!parse_select_list(compact, out.select, error)) return false;
    } else if (key == "order") {
      if (!parse_order_list(value, out.order, error)) return false;
    } else if (key == "limit") {
      std::int64_t n = 0;
      if (!parse_count(value, n)) return fail(error, "failed to parse limit (" + value.substr(0, 40) + ")");
      out.limit = n;
    } else if (key == "offset") {
      std::int64_t n = 0;
      if (!parse_count(value, n)) return fail(error, "failed to parse offset (" + value.substr(0, 40) + ")");
      out.offset = n;
    } else if (key == "on_conflict") {
      if (!parse_column_list(value, out.on_conflict))
        return fail(error, "failed to parse on_conflict (" + value.substr(0, 80) + ")");
    } else if (key == "columns") {
      if (!parse_column_list(value, out.columns))
        return fail(error, "failed to parse columns (" + value.substr(0, 80) + ")");
    } else if (key == "or" || key == "and" || key == "not.or" || key == "not.and") {
      return fail(error, "failed to parse logic tree (" + value.substr(0, 80) + ")",
                  "logic trees are not supported");
    } else {
      Filter f;
      // The fixed keys are tested first, so a column named, say, limit or order cannot be filtered
      // on.
      if (!parse_filter(key, value, f, error)) return false;
      out.filters.push_back(std::move(f));
    }
  }
  return true;
}

}  // namespace pinwhirl::server
