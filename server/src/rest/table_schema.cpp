/*
 * Holds the fixed list of tables and columns that REST clients can use, and converts values
 * between JSON, URL-style text and SQL according to the column type. json_to_sql() handles native
 * JSON types itself and passes strings on to text_to_sql(), so "42" and 42 both suit an integer
 * column. sql_to_json() goes the other way for answers. Failed conversions return false with a
 * ValueError filled in by the type that rejected the value.
 */
#include "rest/table_schema.h"

#include <cmath>
#include <cstdlib>

#include "util/clock.h"
#include "util/ids.h"

namespace pinwhirl::server {

using nlohmann::json;

namespace {

// Built on first use and constant afterwards, so the pointers handed out by find_table() and
// column() stay valid while the program runs.
const std::vector<TableDef>& tables() {
  using T = ColumnType;
  // Entries give the name, columns, primary key and conflict targets, in that order. A conflict
  // target may span several columns: project_items accepts id alone or the pair project_id and
  // item_id.
  static const std::vector<TableDef> all = {
      {"profiles",
       {{"id", T::uuid},
        {"email", T::text},
        {"display_name", T::text},
        {"username", T::text},
        {"avatar_url", T::text},
        {"avatar_updated_at", T::timestamp},
        {"username_changed_at", T::timestamp},
        {"account_visibility", T::text},
        {"storage_used_bytes", T::integer},
        {"followed_public_project_ids", T::json},
        {"created_at", T::timestamp},
        {"updated_at", T::timestamp}},
       {"id"},
       {{"id"}}},
      {"projects",
       {{"id", T::uuid},
        {"user_id", T::uuid},
        {"name", T::text},
        {"storage_path", T::text},
        {"size_bytes", T::integer},
        {"last_modified_at", T::timestamp},
        {"visibility", T::text},
        {"sync_mode", T::text},
        {"allow_public_edits", T::boolean},
        {"cover_url", T::text},
        {"thumbnail_updated_at", T::timestamp},
        {"created_at", T::timestamp},
        {"updated_at", T::timestamp}},
       {"id"},
       {{"id"}, {"storage_path"}}},
      {"project_members",
       {{"project_id", T::uuid}, {"user_id", T::uuid}, {"role", T::text}, {"created_at", T::timestamp}},
       {"project_id", "user_id"},
       {{"project_id", "user_id"}}},
      {"project_items",
       {{"id", T::integer},
        {"project_id", T::uuid},
        {"item_id", T::text},
        {"type", T::text},
        {"data", T::json},
        {"z_index", T::real},
        {"created_at", T::timestamp},
        {"updated_at", T::timestamp},
        {"last_modified_at", T::timestamp}},
       {"id"},
       {{"id"}, {"project_id", "item_id"}}},
  };
  return all;
}

const char* type_name(ColumnType t) {
  switch (t) {
    case ColumnType::uuid:
      return "uuid";
    case ColumnType::integer:
      return "bigint";
    case ColumnType::real:
      return "double precision";
    case ColumnType::boolean:
      return "boolean";
    case ColumnType::json:
      return "jsonb";
    case ColumnType::timestamp:
      return "timestamp with time zone";
    case ColumnType::text:
      break;
  }
  return "text";
}

// Returns false in all cases so that a converter can fill the error and fail in one statement.
// "abc" for a uuid column gives 22P02 and: invalid input syntax for type uuid: "abc". The echoed
// value is cut to 100 bytes to keep messages short.
bool bad_input(const ColumnDef& col, const std::string& shown, ValueError& e) {
  e.sqlstate = col.type == ColumnType::timestamp ? "22007" : "22P02";
  e.message = std::string("invalid input syntax for type ") + type_name(col.type) + ": \"" +
              shown.substr(0, 100) + "\"";
  return false;
}

}  // namespace

const ColumnDef* TableDef::column(const std::string& n) const {
  for (const auto& c : columns)
    if (c.name == n) return &c;
  return nullptr;
}

std::string TableDef::column_list() const {
  std::string out;
  for (const auto& c : columns) out += (out.empty() ? "" : ", ") + c.name;
  return out;
}

const TableDef* find_table(const std::string& name) {
  for (const auto& t : tables())
    if (t.name == name) return &t;
  return nullptr;
}

// Leaves out untouched when it fails. The cases share one pattern: check the form first, then
// assign and return true.
bool text_to_sql(const ColumnDef& col, const std::string& text, SqlValue& out, ValueError& error) {
  switch (col.type) {
    case ColumnType::text:
      out = text;
      return true;
    case ColumnType::uuid:
      if (!is_uuid(text)) return bad_input(col, text, error);
      out = text;
      return true;
    case ColumnType::integer: {
      if (text.empty() || text.size() > 19) return bad_input(col, text, error);
      char* end = nullptr;
      const long long v = std::strtoll(text.c_str(), &end, 10);
      // strtoll stops at the first character it cannot use, so this test rejects trailing text:
      // "12x" stops at x and fails.
      if (*end != '\0') return bad_input(col, text, error);
      out = static_cast<std::int64_t>(v);
      return true;
    }
    case ColumnType::real: {
      if (text.empty() || text.size() > 64) return bad_input(col, text, error);
      char* end = nullptr;
      const double v = std::strtod(text.c_str(), &end);
      // strtod also accepts "inf" and "nan", and returns infinity for "1e999". The isfinite test
      // refuses all of these.
      if (*end != '\0' || !std::isfinite(v)) return bad_input(col, text, error);
      out = v;
      return true;
    }
    case ColumnType::boolean:
      // Booleans are bound as the integers 1 and 0, which sql_to_json() turns back into true and
      // false. The comma expression assigns first and then returns true.
      if (text == "true" || text == "t") return out = std::int64_t{1}, true;
      if (text == "false" || text == "f") return out = std::int64_t{0}, true;
      return bad_input(col, text, error);
    case ColumnType::timestamp: {
      const auto t = parse_timestamp(text);
      if (!t) return bad_input(col, text, error);
      // Binds the formatter's text, not the client's spelling, so stored and compared timestamps
      // share one form.
      out = format_timestamp(*t);
      return true;
    }
    case ColumnType::json:
      break;
  }
  // Reached only by json columns, which cannot be given as plain text.
  error.sqlstate = "42883";
  error.message = "operator does not exist: jsonb = unknown";
  return false;
}

// Null is accepted for any column type, since whether a column may be null is not checked here.
bool json_to_sql(const ColumnDef& col, const json& value, SqlValue& out, ValueError& error) {
  if (value.is_null()) {
    out = nullptr;
    return true;
  }
  switch (col.type) {
    case ColumnType::json:
      // Invalid UTF-8 inside strings is replaced during the dump; the default handler would throw.
      // A JSON string in a json column keeps its quotes, as it is stored as JSON.
      out = value.dump(-1, ' ', false, json::error_handler_t::replace);
      return true;
    case ColumnType::integer:
      if (value.is_number_integer() || value.is_number_unsigned()) {
        out = value.get<std::int64_t>();
        return true;
      }
      if (value.is_number_float()) {
        const double d = value.get<double>();
        // Accepts floats that hold a whole number: 3.0 becomes 3, 3.5 is refused. The bound 9e15
        // lies just under 2^53, below which a double represents whole numbers exactly.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9e15) {
          out = static_cast<std::int64_t>(d);
          return true;
        }
        return bad_input(col, value.dump(), error);
      }
      break;
    case ColumnType::real:
      if (value.is_number()) {
        out = value.get<double>();
        return true;
      }
      break;
    case ColumnType::boolean:
      if (value.is_boolean()) {
        out = std::int64_t{value.get<bool>() ? 1 : 0};
        return true;
      }
      break;
    default:
      break;
  }
  if (value.is_string()) return text_to_sql(col, value.get<std::string>(), out, error);
  // Numbers and booleans sent to a text column are stored as their JSON spelling, so 12 becomes
  // "12". Objects and arrays fall through to the error.
  if (col.type == ColumnType::text && (value.is_number() || value.is_boolean())) {
    out = value.dump();
    return true;
  }
  return bad_input(col, value.dump(-1, ' ', false, json::error_handler_t::replace), error);
}

json sql_to_json(const ColumnDef& col, const SqlValue& value) {
  if (cell_is_null(value)) return nullptr;
  switch (col.type) {
    case ColumnType::integer:
      return cell_int(value);
    case ColumnType::real:
      // A real column can also arrive as an integer cell, which is widened so that the answer
      // still carries a floating-point number.
      if (auto d = std::get_if<double>(&value)) return *d;
      return static_cast<double>(cell_int(value));
    case ColumnType::boolean:
      return cell_int(value) != 0;
    case ColumnType::json: {
      // Parsing runs with exceptions off. Stored text that is not valid JSON is returned as a
      // plain string, so one bad cell does not fail the whole answer.
      json parsed = json::parse(cell_text(value), nullptr, false);
      return parsed.is_discarded() ? json(cell_text(value)) : parsed;
    }
    default:
      return cell_text(value);
  }
}

}  // namespace pinwhirl::server
