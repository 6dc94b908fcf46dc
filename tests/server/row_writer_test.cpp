/*
 * Checks how SQL cells and rows are turned into JSON text. Single cells are printed two ways, by
 * append_cell and through sql_to_json with json_text, and both must give the same expected text.
 * Whole rows go through a RowWriter: a select list is parsed, plan() matches it with the result
 * set's columns, and append_row() then writes the row. A select list naming an unknown column must
 * fail in plan(), before a row is written.
 */
#include "rest/row_writer.h"

#include <gtest/gtest.h>

#include "http/http_types.h"
#include "rest/query_grammar.h"
#include "rest/table_schema.h"

using namespace pinwhirl::server;

namespace {

// The answer text written straight from cells, for the awkward values too: exactly these
// JSON texts, the same as printing the cells' JSON values gives.
TEST(RowWriter, CellsPrintAsTheirJsonValues) {
  const TableDef* items = find_table("project_items");
  const ColumnDef& data = *items->column("data");
  const ColumnDef& z = *items->column("z_index");
  const ColumnDef& id = *items->column("id");
  const ColumnDef& text = *items->column("item_id");
  const ColumnDef& flag = *find_table("projects")->column("allow_public_edits");
  struct Cell {
    const ColumnDef* col;
    SqlValue value;
    std::string expected;
  };
  // The column decides the form, not the stored type alone: integer 3 prints as 3.0 in z_index,
  // and integer 1 as true in allow_public_edits. Text in data is written as JSON if it parses,
  // otherwise as a quoted string, which covers the empty text too.
  const Cell cells[] = {
      {&data, std::string(R"({"a":[1,2.5,"x\"y"],"b":null,"c":{"d":true}})"),
       R"({"a":[1,2.5,"x\"y"],"b":null,"c":{"d":true}})"},
      {&data, std::string("not json {"), R"("not json {")"},
      {&data, std::string(""), R"("")"},
      {&data, nullptr, "null"},
      {&z, 1000.0, "1000.0"},
      {&z, -0.1, "-0.1"},
      {&z, std::int64_t{3}, "3.0"},
      {&id, std::int64_t{9007199254740993}, "9007199254740993"},
      {&flag, std::int64_t{1}, "true"},
      {&flag, std::int64_t{0}, "false"},
      {&text, std::string("note-1"), R"("note-1")"},
      {&text, std::string("quote \" back\\slash"), R"("quote \" back\\slash")"},
      {&text, std::string("tab\tnew\nline\x01"), R"("tab\tnew\nline\u0001")"},
      {&text, std::string("caf\xc3\xa9 \xe2\x9c\x93"), "\"caf\xc3\xa9 \xe2\x9c\x93\""},
      // Bytes that are not UTF-8 become U+FFFD each.
      {&text, std::string("broken \xff\xfe utf-8"), "\"broken \xef\xbf\xbd\xef\xbf\xbd utf-8\""},
      {&text, std::string("del \x7f"), "\"del \x7f\""},
  };
  for (const auto& [col, value, expected] : cells) {
    std::string out;
    append_cell(out, *col, value);
    EXPECT_EQ(out, expected) << col->name;
    EXPECT_EQ(json_text(sql_to_json(*col, value)), expected) << col->name;
  }
}

TEST(RowWriter, SelectListsGiveSortedKeysAndLaterItemsWin) {
  const TableDef* items = find_table("project_items");
  ResultSet rs;
  rs.columns = {"id", "project_id", "item_id", "type", "data", "z_index"};
  rs.rows = {{std::int64_t{7}, std::string("p"), std::string("note-1"), std::string("note"),
              std::string("{\"x\":1}"), 2.0}};
  // Keys come out sorted, whatever the select order. In `type:item_id,type` both items write the
  // key type: the first would give "note-1", the second replaces it with "note".
  const std::pair<const char*, const char*> cases[] = {
      {"*", R"({"data":{"x":1},"id":7,"item_id":"note-1","project_id":"p","type":"note","z_index":2.0})"},
      {"item_id", R"({"item_id":"note-1"})"},
      {"z:z_index,id", R"({"id":7,"z":2.0})"},
      {"type:item_id,type", R"({"type":"note"})"},
  };
  for (const auto& [select, expected] : cases) {
    RestQuery q;
    GrammarError ge;
    ASSERT_TRUE(parse_select_list(select, q.select, ge)) << select;
    RowWriter writer;
    std::string unknown;
    ASSERT_TRUE(writer.plan(*items, rs, q, unknown));
    std::string out;
    writer.append_row(out, rs.rows[0]);
    EXPECT_EQ(out, expected) << select;
  }
  RestQuery q;
  GrammarError ge;
  // id is known, so the refusal must come from the second item, and plan() has to hand back that
  // name.
  ASSERT_TRUE(parse_select_list("id,secret", q.select, ge));
  RowWriter writer;
  std::string unknown;
  EXPECT_FALSE(writer.plan(*items, rs, q, unknown));
  EXPECT_EQ(unknown, "secret");
}

}  // namespace
