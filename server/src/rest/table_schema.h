#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "store/database.h"

namespace pinwhirl::server {

enum class ColumnType { text, uuid, integer, real, boolean, json, timestamp };

struct ColumnDef {
  std::string name;
  ColumnType type;
};

// A table as the REST interface shows it: only these columns exist for clients.
struct TableDef {
  std::string name;
  std::vector<ColumnDef> columns;
  std::vector<std::string> primary_key;
  std::vector<std::vector<std::string>> conflict_targets;  // unique keys usable in on_conflict

  const ColumnDef* column(const std::string& name) const;
  std::string column_list() const;  // "a, b, c" in declaration order
};

// profiles, projects, project_members, project_items; nullptr for anything else.
const TableDef* find_table(const std::string& name);

// Conversions between JSON request values, SQL parameters and JSON answers. The *_value
// functions return false with a Postgres-style SQLSTATE and message for a wrong type.
struct ValueError {
  std::string sqlstate;
  std::string message;
};
bool json_to_sql(const ColumnDef& col, const nlohmann::json& value, SqlValue& out, ValueError& error);
bool text_to_sql(const ColumnDef& col, const std::string& text, SqlValue& out, ValueError& error);
nlohmann::json sql_to_json(const ColumnDef& col, const SqlValue& value);

}  // namespace pinwhirl::server
