/*
 * Text rewrites that fit shared SQL to an engine: quoted names, the auto-id column and numbered
 * placeholders.
 */
#include "store/sql_dialect.h"

namespace pinwhirl::server {

std::string SqlDialect::quote_identifier(const std::string& name) const {
  std::string out = "\"";
  for (char c : name) {
    // Doubling keeps an embedded quote inside the name: a"b becomes "a""b".
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string SqlDialect::schema(std::string sql) const {
  const std::string token = "{{AUTO_ID}}";
  for (auto p = sql.find(token); p != std::string::npos; p = sql.find(token, p))
    sql.replace(p, token.size(), auto_id_column());
  return sql;
}

std::string PostgresDialect::placeholders(const std::string& sql) const {
  std::string out;
  int n = 0;
  char quote = 0;
  for (char c : sql) {
    // A question mark inside quotes is copied as it is. Outside them, "a = ? AND b = ?" becomes "a
    // = $1 AND b = $2".
    if (quote) {
      if (c == quote) quote = 0;
      out += c;
    } else if (c == '\'' || c == '"') {
      quote = c;
      out += c;
    } else if (c == '?') {
      out += "$" + std::to_string(++n);
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace pinwhirl::server
