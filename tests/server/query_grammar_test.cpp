/*
 * Runs raw query strings through parse_rest_query and checks the RestQuery or the refusal that
 * comes back. Accepted filters come from a table, where each case is parsed into a fresh query and
 * its one filter compared by column, operator, negation and values. Select, order, paging and
 * column lists are read together from one string. A refused string has to return false and leave a
 * message in the GrammarError, and SQL text inside a value has to come out as plain characters.
 */
#include "rest/query_grammar.h"

#include <gtest/gtest.h>

using namespace pinwhirl::server;

namespace {

struct FilterCase {
  const char* query;
  const char* column;
  FilterOp op;
  // `not.` ahead of the operator sets this and leaves op plain: `not.eq.private` is eq with
  // negated true.
  bool negated;
  // Expected after decoding and unquoting. A comma inside quotes does not split, so
  // `%22comment-a%2Cb.(c)%22,plain` gives two values, while `in.()` gives an empty list and not
  // one empty string.
  std::vector<std::string> values;
};

TEST(QueryGrammar, FiltersAsTheClientSendsThem) {
  const FilterCase cases[] = {
      {"id=eq.abc", "id", FilterOp::eq, false, {"abc"}},
      {"name=eq.a.b.c", "name", FilterOp::eq, false, {"a.b.c"}},
      {"item_id=in.(a,b,c)", "item_id", FilterOp::in, false, {"a", "b", "c"}},
      {"item_id=in.(%22comment-a%2Cb.(c)%22,plain)",
       "item_id",
       FilterOp::in,
       false,
       {"comment-a,b.(c)", "plain"}},
      {"item_id=in.(%22with%5C%22quote%22)", "item_id", FilterOp::in, false, {"with\"quote"}},
      {"item_id=in.()", "item_id", FilterOp::in, false, {}},
      {"cover_url=is.null", "cover_url", FilterOp::is, false, {"null"}},
      {"visibility=not.eq.private", "visibility", FilterOp::eq, true, {"private"}},
      {"z_index=gte.10", "z_index", FilterOp::gte, false, {"10"}},
      {"name=ilike.*plan*", "name", FilterOp::ilike, false, {"*plan*"}},
      {"name=eq.two+words", "name", FilterOp::eq, false, {"two words"}},
  };
  for (const auto& c : cases) {
    RestQuery q;
    GrammarError e;
    ASSERT_TRUE(parse_rest_query(c.query, q, e)) << c.query << ": " << e.message;
    // Stops here on a wrong count, because the checks below index filters[0].
    ASSERT_EQ(q.filters.size(), 1u) << c.query;
    EXPECT_EQ(q.filters[0].column, c.column) << c.query;
    EXPECT_EQ(q.filters[0].op, c.op) << c.query;
    EXPECT_EQ(q.filters[0].negated, c.negated) << c.query;
    EXPECT_EQ(q.filters[0].values, c.values) << c.query;
  }
}

TEST(QueryGrammar, SelectOrderAndPaging) {
  RestQuery q;
  GrammarError e;
  ASSERT_TRUE(parse_rest_query(
      "select=id,%20display_name,who:user_id&order=z_index.asc,id.desc.nullslast&offset=1000&limit=1000"
      "&on_conflict=storage_path&columns=%22a%22,%22b%22",
      q, e))
      << e.message;
  ASSERT_EQ(q.select.size(), 3u);
  // The `%20` after the comma is decoded and dropped, so the name has no leading space.
  EXPECT_EQ(q.select[1].column, "display_name");
  EXPECT_EQ(q.select[2].alias, "who");
  EXPECT_EQ(q.select[2].column, "user_id");
  ASSERT_EQ(q.order.size(), 2u);
  EXPECT_FALSE(q.order[0].descending);
  EXPECT_TRUE(q.order[1].descending);
  EXPECT_EQ(q.order[1].nulls_first, false);
  EXPECT_EQ(*q.limit, 1000);
  EXPECT_EQ(*q.offset, 1000);
  EXPECT_EQ(q.on_conflict, std::vector<std::string>{"storage_path"});
  // Sent as `%22a%22,%22b%22`; the quotes must not stay in the names.
  EXPECT_EQ(q.columns, (std::vector<std::string>{"a", "b"}));
}

TEST(QueryGrammar, HostileInputIsRefusedNotTrusted) {
  const char* refused[] = {
      "id=eq",                     // no operator separator
      "id=like_it.x",              // unknown operator
      "id;drop table users=eq.1",  // column that is no identifier
      "%22id%22=eq.1",             // quoted column
      "select=*,profiles(*)",      // embedding
      "select=id::text",           // casts
      "select=data->>x",           // JSON paths
      "order=id.sideways",         // bad direction
      "order=id;delete",           // injection in order
      "limit=-1",                  // negative
      "limit=99999999999",         // huge
      "offset=1e3",                // not an integer
      "item_id=in.(a,b",           // unterminated list
      "item_id=in.(%22open)",      // unterminated quote
      "item_id=in.(a,)",           // trailing comma
      "is_x=is.maybe",             // bad is value
      "or=(id.eq.1,id.eq.2)",      // logic trees
      "id=eq.%ZZ",                 // bad escape
      "on_conflict=a;b",           // bad conflict column
  };
  for (const char* text : refused) {
    RestQuery q;
    GrammarError e;
    EXPECT_FALSE(parse_rest_query(text, q, e)) << text;
    EXPECT_FALSE(e.message.empty()) << text;
  }
}

TEST(QueryGrammar, ValuesKeepSqlMetacharactersAsData) {
  RestQuery q;
  GrammarError e;
  // Only the first `=` parts name from value: the one in `'1'='1` stays in the value.
  ASSERT_TRUE(parse_rest_query("name=eq.x'%20OR%20'1'='1", q, e));
  EXPECT_EQ(q.filters[0].values[0], "x' OR '1'='1");
}

}  // namespace
