#include "rest/row_writer.h"

#include <map>

#include "http/http_types.h"

namespace pinwhirl::server {

using nlohmann::json;

namespace {

// Printable ASCII without quote or backslash prints as itself; anything else goes through the
// JSON library, which escapes and replaces invalid UTF-8.
void append_string(std::string& out, const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') {
      out += json_text(json(s));
      return;
    }
  }
  out += '"';
  out += s;
  out += '"';
}

}  // namespace

void append_cell(std::string& out, const ColumnDef& col, const SqlValue& value) {
  if (cell_is_null(value)) {
    out += "null";
    return;
  }
  switch (col.type) {
    case ColumnType::integer:
      out += std::to_string(cell_int(value));
      return;
    case ColumnType::real:
    case ColumnType::boolean:
      out += json_text(sql_to_json(col, value));
      return;
    case ColumnType::json: {
      // Stored JSON is text the server printed itself: pass it through once it is known to be
      // JSON; anything else is answered as a string, like sql_to_json does.
      const std::string& text = std::get<std::string>(value);
      if (json::accept(text))
        out += text;
      else
        append_string(out, text);
      return;
    }
    default:
      if (auto s = std::get_if<std::string>(&value))
        append_string(out, *s);
      else
        append_string(out, cell_text(value));
  }
}

bool RowWriter::plan(const TableDef& t, const ResultSet& rs, const RestQuery& q,
                     std::string& unknown_column) {
  std::map<std::string, std::size_t> keys;
  auto add_all = [&] {
    for (std::size_t c = 0; c < rs.columns.size(); ++c)
      if (t.column(rs.columns[c])) keys[rs.columns[c]] = c;
  };
  if (q.select.empty()) add_all();
  for (const auto& item : q.select) {
    if (item.column != "*" && !t.column(item.column)) {
      unknown_column = item.column;
      return false;
    }
  }
  for (const auto& item : q.select) {
    if (item.column == "*") {
      add_all();
      continue;
    }
    const int c = rs.column_index(item.column);
    if (c >= 0) keys[item.alias] = static_cast<std::size_t>(c);
  }
  fields_.clear();
  for (const auto& [key, c] : keys)
    fields_.push_back({json_text(json(key)) + ":", c, t.column(rs.columns[c])});
  return true;
}

void RowWriter::append_row(std::string& out, const std::vector<SqlValue>& row) const {
  out += '{';
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (i) out += ',';
    out += fields_[i].key;
    append_cell(out, *fields_[i].def, row[fields_[i].column]);
  }
  out += '}';
}

}  // namespace pinwhirl::server
