#pragma once
#include <string>
#include <utility>
#include <vector>

#include "rest/query_grammar.h"
#include "rest/table_schema.h"

namespace pinwhirl::server {

// Writes result rows straight into the answer's JSON text. Building a JSON value per row (and
// parsing every stored JSON column only to print it again) was most of the cost of a page of
// items. The text is the same as building the values and printing them: keys in sorted order,
// a later select item replacing an earlier one of the same name.
class RowWriter {
 public:
  // Plans the keys of every answer object for a select list over `rs`'s columns of table `t`;
  // false with the unknown column's name.
  bool plan(const TableDef& t, const ResultSet& rs, const RestQuery& q, std::string& unknown_column);
  // Appends one row as a JSON object.
  void append_row(std::string& out, const std::vector<SqlValue>& row) const;

 private:
  struct Field {
    std::string key;  // quoted, with the colon
    std::size_t column;
    const ColumnDef* def;
  };
  std::vector<Field> fields_;
};

// One cell as JSON text, as sql_to_json(col, value) would print.
void append_cell(std::string& out, const ColumnDef& col, const SqlValue& value);

}  // namespace pinwhirl::server
