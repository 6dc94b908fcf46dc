/*
 * Answers table calls by turning the parsed query into SQL and the resulting rows into JSON.
 * handle_table turns away callers who are not signed in, parses the query string and picks the
 * select, insert or update/delete path by HTTP method. TablePolicy supplies the access rules as
 * SQL conditions with their own parameters, which are joined to the request's filters. Parameters
 * are bound by position, so each list must be filled in the order its question marks appear in the
 * statement. Inserts, updates and deletes run inside a WriteTransaction whose commit comes last,
 * so an early refusal leaves before anything is committed.
 */
#include "rest/table_handler.h"

#include <set>

#include "functions/file_store.h"
#include "rest/query_grammar.h"
#include "rest/rest_errors.h"
#include "rest/row_writer.h"
#include "rest/table_policy.h"
#include "util/json_body.h"

namespace pinwhirl::server {

using nlohmann::json;

namespace {

// What the Prefer header asks for; a header without any of these leaves every flag false.
struct Prefer {
  // Written rows are sent back; without it a successful write answers with an empty body.
  bool representation = false;
  bool merge_duplicates = false;
  // Wins over merge_duplicates when a request sets both, because do_insert tests it first.
  bool ignore_duplicates = false;
  // Set for exact, planned and estimated alike, since do_select runs a real COUNT(*) for each of
  // them.
  bool count = false;
};

// Plain case-sensitive substring searches, so several preferences can share one header, as in
// "return=representation,count=exact".
Prefer parse_prefer(const std::string& header) {
  Prefer p;
  p.representation = header.find("return=representation") != std::string::npos;
  p.merge_duplicates = header.find("resolution=merge-duplicates") != std::string::npos;
  p.ignore_duplicates = header.find("resolution=ignore-duplicates") != std::string::npos;
  p.count = header.find("count=exact") != std::string::npos ||
            header.find("count=planned") != std::string::npos ||
            header.find("count=estimated") != std::string::npos;
  return p;
}

// A client that wants one bare object instead of an array says so through this media type, which
// may stand among others in the Accept header.
bool wants_single(const Request& req) {
  return req.header("accept").find("application/vnd.pgrst.object+json") != std::string::npos;
}

Response column_missing(const TableDef& t, const std::string& column) {
  return pgrst_error(400, "42703", "column " + t.name + "." + column + " does not exist");
}

// Keeps the SQLSTATE chosen by the value converter as the error code, so the client can tell kinds
// of bad value apart.
Response value_error(const ValueError& e) { return pgrst_error(400, e.sqlstate, e.message); }

Response owned_value_refused(const std::string& message) {
  return pgrst_error(403, "42501", message, "storage_path must be an archive in the owner's own folder");
}

// Turns the constraint and busy errors a client can act on into REST answers. Any other database
// error is thrown on to whoever called handle_table.
Response db_error(const DbError& e, const std::string& table) {
  if (e.sqlstate == "23505")
    return pgrst_error(409, "23505", "duplicate key value violates unique constraint on " + table, e.what());
  if (e.sqlstate == "23503")
    return pgrst_error(409, "23503",
                       "insert or update on table \"" + table + "\" violates foreign key constraint",
                       e.what());
  if (e.sqlstate == "23514" || e.sqlstate == "23502")
    return pgrst_error(400, e.sqlstate, "new row for relation \"" + table + "\" violates check constraint",
                       e.what());
  if (e.sqlstate == "40001") return pgrst_error(503, "40001", "the database is busy, try again");
  throw e;
}

// WHERE text and parameters for the filters of a request; false with an answer on bad values.
bool build_filters(const Connection& c, const TableDef& t, const RestQuery& q, std::string& sql,
                   SqlParams& params, Response& error) {
  // Each filter adds " AND ..." to the text, so callers must put a condition in front of it.
  // Column names come from the schema entry and values are bound as parameters, which keeps
  // request text out of the SQL.
  for (const auto& f : q.filters) {
    const ColumnDef* col = t.column(f.column);
    if (!col) {
      error = column_missing(t, f.column);
      return false;
    }
    std::string term;
    ValueError ve;
    switch (f.op) {
      // A NULL test works on a column of any type, while true and false need a boolean column,
      // stored as a number: is.true gives "col <> 0" and is.false gives "col = 0".
      case FilterOp::is: {
        const std::string& v = f.values[0];
        if (v == "null" || v == "unknown")
          term = col->name + " IS NULL";
        else if (col->type != ColumnType::boolean) {
          error = pgrst_error(400, "42804", "argument of IS must be type boolean, not type of " + col->name);
          return false;
        } else
          term = col->name + (v == "true" ? " <> 0" : " = 0");
        break;
      }
      case FilterOp::in: {
        // "IN ()" is not valid SQL everywhere, so an empty list becomes a condition that is false
        // for every row; negated, it matches every row.
        if (f.values.empty()) {
          term = "1 = 0";
          break;
        }
        term = col->name + " IN (";
        for (std::size_t i = 0; i < f.values.size(); ++i) {
          SqlValue v;
          // Each value is converted to the column's type before binding. Three values give "col IN
          // (?, ?, ?)" and three parameters in the same order.
          if (!text_to_sql(*col, f.values[i], v, ve)) {
            error = value_error(ve);
            return false;
          }
          params.push_back(std::move(v));
          term += i ? ", ?" : "?";
        }
        term += ")";
        break;
      }
      case FilterOp::like:
      case FilterOp::ilike: {
        // The REST wildcard * becomes SQL's %, so "pin*" is bound as "pin%". The pattern stays
        // text and skips text_to_sql, because a pattern need not be a valid value of the column.
        std::string pattern = f.values[0];
        for (auto& ch : pattern)
          if (ch == '*') ch = '%';
        params.emplace_back(pattern);
        term = col->name + (f.op == FilterOp::like ? " LIKE ?" : " " + c.dialect().ilike() + " ?");
        break;
      }
      default: {
        SqlValue v;
        if (!text_to_sql(*col, f.values[0], v, ve)) {
          error = value_error(ve);
          return false;
        }
        params.push_back(std::move(v));
        // Indexed by the enum's value, so the order must match FilterOp from eq (0) to lte (5):
        // gte is 3 and picks " >= ?". The operators after lte have their own cases above and must
        // not reach this table.
        static const char* ops[] = {" = ?", " <> ?", " > ?", " >= ?", " < ?", " <= ?"};
        term = col->name + ops[static_cast<int>(f.op)];
      }
    }
    // NOT wraps the whole term in parentheses, so that it negates all of it.
    sql += " AND " + std::string(f.negated ? "NOT (" + term + ")" : term);
  }
  return true;
}

void append(SqlParams& to, const SqlParams& from) { to.insert(to.end(), from.begin(), from.end()); }

// Result columns the schema does not list are left out of the object.
json row_to_json(const TableDef& t, const ResultSet& rs, std::size_t i) {
  json row = json::object();
  for (std::size_t c = 0; c < rs.columns.size(); ++c) {
    if (const ColumnDef* col = t.column(rs.columns[c])) row[col->name] = sql_to_json(*col, rs.rows[i][c]);
  }
  return row;
}

// Applies the select list to full rows.
bool project_rows(const TableDef& t, const RestQuery& q, json& rows, Response& error) {
  if (q.select.empty()) return true;
  // Names are checked before any row is touched, so an unknown column is an error even when there
  // are no rows.
  for (const auto& item : q.select) {
    if (item.column != "*" && !t.column(item.column)) {
      error = column_missing(t, item.column);
      return false;
    }
  }
  for (auto& row : rows) {
    // A fresh object is filled from the old one, so aliases cannot overwrite a column still to be
    // read: select=a:b,b:a swaps the two. A later item with the same output key replaces the
    // earlier one.
    json out = json::object();
    for (const auto& item : q.select) {
      if (item.column == "*")
        for (auto& [k, v] : row.items()) out[k] = v;
      else
        out[item.alias] = row[item.column];
    }
    row = std::move(out);
  }
  return true;
}

// Serves both no rows and several rows; the count in the details tells the client which it was.
Response single_row_error(std::size_t count) {
  return pgrst_error(406, "PGRST116", "JSON object requested, multiple (or no) rows returned",
                     "The result contains " + std::to_string(count) + " rows");
}

// A request for a single object gets the row itself only if there is exactly one. An empty range
// leaves out the Content-Range header, as the write paths do.
Response rows_response(const Request& req, json rows, int status, const std::string& range) {
  if (wants_single(req)) {
    if (rows.size() != 1) return single_row_error(rows.size());
    Response r = json_response(status, rows[0]);
    if (!range.empty()) r.set_header("Content-Range", range);
    return r;
  }
  Response r = json_response(status, rows);
  if (!range.empty()) r.set_header("Content-Range", range);
  return r;
}

// Taking a set means a project's version rises by one per request, however many of its items
// changed. Call it before the commit, so that items and version change together.
void bump_versions(Connection& c, const std::set<std::string>& project_ids) {
  for (const auto& pid : project_ids)
    c.query("UPDATE projects SET content_version = content_version + 1 WHERE id = ?", {pid});
}

Response do_select(AppContext& ctx, const Request& req, const TableDef& t, const Caller& caller,
                   const RestQuery& q) {
  Connection& c = ctx.db->connection();
  // Filters, ordering and counts run on the masked source, never on hidden raw values.
  const auto source = TablePolicy::read_source(t, caller);
  const auto read = TablePolicy::read(t, caller);
  // The parentheses keep an OR inside the read rule from mixing with the filters joined by AND.
  std::string where = "(" + read.sql + ")";
  // The source text stands in FROM, ahead of WHERE, so its parameters come first, then those of
  // the read rule, then those of the filters.
  SqlParams params = source.params;
  append(params, read.params);
  Response err;
  if (!build_filters(c, t, q, where, params, err)) return err;
  std::string order;
  for (const auto& o : q.order) {
    // A column name cannot be bound as a parameter, so it has to be a known column before it is
    // joined to the SQL text.
    if (!t.column(o.column)) return column_missing(t, o.column);
    order += (order.empty() ? " ORDER BY " : ", ") + o.column + (o.descending ? " DESC" : " ASC");
    // Without an explicit choice, the database's own placing of nulls applies.
    if (o.nulls_first) order += *o.nulls_first ? " NULLS FIRST" : " NULLS LAST";
  }
  const std::int64_t max_rows = static_cast<std::int64_t>(ctx.settings.max_rows);
  // The configured maximum is both default and ceiling: with a maximum of 1000, limit=5000 and no
  // limit both give 1000, and limit=20 stays 20.
  const std::int64_t limit = std::min(q.limit.value_or(max_rows), max_rows);
  const std::int64_t offset = q.offset.value_or(0);
  // Paging values go into a copy, because the count query below reuses params and has no LIMIT or
  // OFFSET to bind them to.
  SqlParams page = params;
  page.emplace_back(limit);
  page.emplace_back(offset);
  const auto rs = c.query(
      "SELECT " + t.column_list() + " FROM " + source.sql + " WHERE " + where + order + " LIMIT ? OFFSET ?",
      page);
  auto range_header = [&](std::size_t count) {
    std::string total = "*";
    if (parse_prefer(req.header("prefer")).count) {
      const auto n = c.query("SELECT COUNT(*) FROM " + source.sql + " WHERE " + where, params);
      total = std::to_string(cell_int(n.rows[0][0]));
    }
    return count == 0 ? "*/" + total
                      : std::to_string(offset) + "-" + std::to_string(offset + count - 1) + "/" + total;
  };
  // Tables without masked values take the short way: rows are written straight to text, with no
  // JSON object per row. The writer applies the select list itself, so project_rows is not needed
  // here.
  if (!TablePolicy::masks(t)) {
    RowWriter writer;
    std::string unknown;
    if (!writer.plan(t, rs, q, unknown)) return column_missing(t, unknown);
    const std::string range = range_header(rs.rows.size());
    std::string body;
    if (wants_single(req)) {
      if (rs.rows.size() != 1) return single_row_error(rs.rows.size());
      writer.append_row(body, rs.rows[0]);
    } else {
      // A starting guess of 256 bytes a row, plus the two brackets, to save regrowth; longer rows
      // still fit.
      body.reserve(rs.rows.size() * 256 + 2);
      body += '[';
      for (std::size_t i = 0; i < rs.rows.size(); ++i) {
        if (i) body += ',';
        writer.append_row(body, rs.rows[i]);
      }
      body += ']';
    }
    Response r;
    r.status = 200;
    r.body = std::move(body);
    r.set_header("Content-Type", "application/json; charset=utf-8");
    r.set_header("Content-Range", range);
    return r;
  }
  json rows = json::array();
  for (std::size_t i = 0; i < rs.rows.size(); ++i) {
    json row = row_to_json(t, rs, i);
    // Masking comes before the select list, because afterwards columns may be missing or carry an
    // alias.
    TablePolicy::mask(t, caller, row);
    rows.push_back(std::move(row));
  }
  if (!project_rows(t, q, rows, err)) return err;
  const std::string range = range_header(rows.size());
  return rows_response(req, std::move(rows), 200, range);
}

// Converts a JSON object of column values, allowing only `allowed` columns.
bool row_values(const TableDef& t, const json& row, const std::set<std::string>& allowed,
                std::vector<std::pair<std::string, SqlValue>>& out, Response& error) {
  // Callers must drop the list when this returns false, since it may then hold the columns
  // converted before the bad one.
  out.clear();
  for (const auto& [key, value] : row.items()) {
    const ColumnDef* col = t.column(key);
    // An unknown column is a 400, while a real column the caller may not set is a 403.
    if (!col) {
      error = pgrst_error(400, "PGRST204",
                          "Could not find the '" + key + "' column of '" + t.name + "' in the schema cache");
      return false;
    }
    if (!allowed.count(key)) {
      error = pgrst_error(403, "42501", "permission denied for column " + key + " of table " + t.name);
      return false;
    }
    SqlValue v;
    ValueError ve;
    if (!json_to_sql(*col, value, v, ve)) {
      error = value_error(ve);
      return false;
    }
    out.emplace_back(key, std::move(v));
  }
  return true;
}

// Rows returned by a write are masked as well, so writing does not show a caller values that
// reading would hide.
json returned_rows(const TableDef& t, const Caller& caller, const ResultSet& rs) {
  json rows = json::array();
  for (std::size_t i = 0; i < rs.rows.size(); ++i) {
    json row = row_to_json(t, rs, i);
    TablePolicy::mask(t, caller, row);
    rows.push_back(std::move(row));
  }
  return rows;
}

Response do_insert(AppContext& ctx, const Request& req, const TableDef& t, const Caller& caller,
                   const RestQuery& q) {
  json body;
  std::string why;
  if (!parse_json_body(req.body, ctx.json_limits, body, why)) return pgrst_error(400, "PGRST102", why);
  // A single object is handled as a batch of one, so the code below deals only with arrays.
  if (body.is_object()) body = json::array({body});
  if (!body.is_array()) return pgrst_error(400, "PGRST102", "All object keys must match");
  for (const auto& r : body)
    if (!r.is_object()) return pgrst_error(400, "PGRST102", "All object keys must match");
  const Prefer prefer = parse_prefer(req.header("prefer"));
  const bool upsert = prefer.merge_duplicates || prefer.ignore_duplicates;
  // Without on_conflict the primary key decides what counts as a duplicate.
  std::vector<std::string> target = q.on_conflict.empty() ? t.primary_key : q.on_conflict;
  if (upsert) {
    bool known = false;
    // The comparison includes column order: a table that lists {a, b} accepts on_conflict=a,b but
    // not b,a.
    for (const auto& key : t.conflict_targets) known = known || key == target;
    if (!known)
      return pgrst_error(400, "42P10",
                         "there is no unique or exclusion constraint matching the ON CONFLICT specification");
  }
  // The columns parameter names the keys to keep from each row; an empty set keeps them all.
  std::set<std::string> wanted(q.columns.begin(), q.columns.end());

  Connection& c = ctx.db->connection();
  json out_rows = json::array();
  std::set<std::string> touched_projects;
  try {
    WriteTransaction tx(c);
    // Works on a copy, since the steps below remove keys from the row.
    for (json row : body) {
      if (!wanted.empty()) {
        // erase returns the next position, so the iterator advances exactly once on either branch.
        for (auto it = row.begin(); it != row.end();)
          it = wanted.count(it.key()) ? std::next(it) : row.erase(it);
      }
      if (auto bad = TablePolicy::validate_values(t, row); !bad.empty())
        return pgrst_error(400, "23514", bad);
      // An upsert that meets an existing row becomes an update of that row, under the update rules.
      std::string existing_key_sql;
      SqlParams existing_key;
      if (upsert) {
        bool complete = true;
        for (const auto& col : target) {
          // A missing or null key column cannot match an existing row, as "= NULL" is never true
          // in SQL, so such a row goes on to the plain insert.
          if (!row.contains(col) || row[col].is_null()) {
            complete = false;
            break;
          }
          SqlValue v;
          ValueError ve;
          if (!json_to_sql(*t.column(col), row[col], v, ve)) return value_error(ve);
          existing_key_sql += (existing_key_sql.empty() ? "" : " AND ") + col + " = ?";
          existing_key.push_back(std::move(v));
        }
        if (complete) {
          // Reads the table itself and not the masked source, because the stored values are
          // compared with the sent ones below. Whether the caller may change the row is decided by
          // the write rule.
          const auto found = c.query(
              "SELECT " + t.column_list() + " FROM " + t.name + " WHERE " + existing_key_sql, existing_key);
          if (!found.rows.empty()) {
            // The existing row stays as it is and is not among the returned rows.
            if (prefer.ignore_duplicates) continue;
            json changes = row;
            // Key columns identify the row and are not updated. With another conflict target, a
            // primary key sent along is dropped without an error.
            for (const auto& col : target) changes.erase(col);
            for (const auto& col : t.primary_key) changes.erase(col);
            // Clients resend fixed columns (the owner) with every save; equal values are no change.
            const json existing = row_to_json(t, found, 0);
            // A column that cannot be updated is dropped if it equals the stored value. If it
            // differs it stays in changes, and the write is refused further on.
            for (auto it = changes.begin(); it != changes.end();)
              it =
                  !TablePolicy::updatable(t).count(it.key()) && existing.value(it.key(), json()) == it.value()
                      ? changes.erase(it)
                      : std::next(it);
            // Collected before the time stamps are added, so the write rule is chosen by what the
            // client really changes.
            std::set<std::string> columns;
            for (const auto& [k, v] : changes.items()) columns.insert(k);
            const auto allowed = TablePolicy::write(t, caller, columns, false);
            SqlParams check = existing_key;
            append(check, allowed.params);
            // The rule is an SQL condition, so it is tested by asking whether this row satisfies
            // it; no row back means refusal.
            if (c.query("SELECT 1 FROM " + t.name + " WHERE " + existing_key_sql + " AND " + allowed.sql,
                        check)
                    .rows.empty())
              return permission_denied(t.name, true);
            if (auto bad = TablePolicy::check_owned_values(t, caller.user_id, changes); !bad.empty())
              return owned_value_refused(bad);
            TablePolicy::stamp_update(t, changes);
            std::vector<std::pair<std::string, SqlValue>> values;
            Response err;
            // stamp_update has put its values into the same object, so the time columns must be
            // allowed too or row_values would refuse them.
            std::set<std::string> updatable = TablePolicy::updatable(t);
            updatable.insert({"updated_at", "last_modified_at"});
            if (!row_values(t, changes, updatable, values, err)) return err;
            // With nothing to set, "SET" would have no assignments and be invalid SQL, so the
            // update is skipped and the row is still returned.
            if (!values.empty()) {
              std::string set;
              SqlParams params;
              for (auto& [k, v] : values) {
                set += (set.empty() ? "" : ", ") + k + " = ?";
                params.push_back(std::move(v));
              }
              append(params, existing_key);
              c.query("UPDATE " + t.name + " SET " + set + " WHERE " + existing_key_sql, params);
            }
            // The key still finds the row, because the conflict columns were taken out of the
            // changes.
            const auto after = c.query(
                "SELECT " + t.column_list() + " FROM " + t.name + " WHERE " + existing_key_sql, existing_key);
            for (auto& r : returned_rows(t, caller, after)) out_rows.push_back(r);
            if (t.name == "project_items") touched_projects.insert(string_field(row, "project_id"));
            continue;
          }
        }
      }
      // An empty string means the insert may go ahead; otherwise the text is the message for the
      // caller.
      if (auto refusal = TablePolicy::prepare_insert(c, t, caller, row); !refusal.empty())
        return pgrst_error(caller.signed_in() ? 403 : 401, "42501", refusal);
      if (auto bad = TablePolicy::check_owned_values(t, caller.user_id, row); !bad.empty())
        return owned_value_refused(bad);
      std::set<std::string> allowed = TablePolicy::insertable(t);
      allowed.insert({"created_at", "updated_at", "last_modified_at"});
      std::vector<std::pair<std::string, SqlValue>> values;
      Response err;
      if (!row_values(t, row, allowed, values, err)) return err;
      // Names and marks grow in step with the parameters: id and name give "id, name" and "?, ?".
      std::string cols, marks;
      SqlParams params;
      for (auto& [k, v] : values) {
        cols += (cols.empty() ? "" : ", ") + k;
        marks += marks.empty() ? "?" : ", ?";
        params.push_back(std::move(v));
      }
      // RETURNING gives the row as stored, including values the database filled in.
      const auto inserted = c.query(
          "INSERT INTO " + t.name + " (" + cols + ") VALUES (" + marks + ") RETURNING " + t.column_list(),
          params);
      for (auto& r : returned_rows(t, caller, inserted)) out_rows.push_back(r);
      if (t.name == "project_items") touched_projects.insert(string_field(row, "project_id"));
    }
    bump_versions(c, touched_projects);
    tx.commit();
  } catch (const DbError& e) {
    return db_error(e, t.name);
  }
  // The select list matters only when rows are sent back.
  if (!prefer.representation) return empty_response(201);
  Response err;
  if (!project_rows(t, q, out_rows, err)) return err;
  return rows_response(req, std::move(out_rows), 201, "");
}

Response do_update_or_delete(AppContext& ctx, const Request& req, const TableDef& t, const Caller& caller,
                             const RestQuery& q, bool is_delete) {
  // With no filter, the statement would reach every row the write rule allows.
  if (q.filters.empty())
    return pgrst_error(400, "21000",
                       std::string(is_delete ? "DELETE" : "UPDATE") + " requires a WHERE clause");
  Connection& c = ctx.db->connection();
  // Stays an empty object for a delete, so the owned-value check further down has no values to
  // look at.
  json changes = json::object();
  std::set<std::string> columns;
  if (!is_delete) {
    std::string why;
    if (!parse_json_body(req.body, ctx.json_limits, changes, why)) return pgrst_error(400, "PGRST102", why);
    if (!changes.is_object()) return pgrst_error(400, "PGRST102", "An update needs a JSON object");
    for (const auto& [k, v] : changes.items()) columns.insert(k);
    if (auto bad = TablePolicy::validate_values(t, changes); !bad.empty())
      return pgrst_error(400, "23514", bad);
  }
  std::string where;
  SqlParams filter_params;
  Response err;
  if (!build_filters(c, t, q, where, filter_params, err)) return err;
  const auto read = TablePolicy::read(t, caller);
  const auto write = TablePolicy::write(t, caller, columns, is_delete);

  std::vector<std::pair<std::string, SqlValue>> values;
  if (!is_delete) {
    // Only what the client sent is checked against the updatable columns; the stamps are added
    // afterwards and bypass that check.
    if (!row_values(t, changes, TablePolicy::updatable(t), values, err)) return err;
    json stamps = json::object();
    TablePolicy::stamp_update(t, stamps);
    // A stamp must be a JSON string, because get<std::string>() throws on any other type.
    for (const auto& [k, v] : stamps.items())
      if (!changes.contains(k)) values.emplace_back(k, SqlValue(v.get<std::string>()));
    if (values.empty()) return empty_response(204);
  }
  ResultSet rs;
  try {
    WriteTransaction tx(c);
    // Rows the caller can see but not change are refused outright rather than skipped, so a
    // viewer's write fails loudly instead of "succeeding" on zero rows.
    SqlParams denied_params = read.params;
    // Follows the text of the query: read rule, filters, then the negated write rule.
    append(denied_params, filter_params);
    append(denied_params, write.params);
    const auto denied = c.query("SELECT COUNT(*) FROM " + t.name + " WHERE (" + read.sql + ")" + where +
                                    " AND NOT (" + write.sql + ")",
                                denied_params);
    // One refused row stops the whole request: if five rows match and one may not be changed, none
    // is written.
    if (cell_int(denied.rows[0][0]) > 0) return permission_denied(t.name, true);
    // Only owners change these columns, so the caller is the owner of every row written.
    if (auto bad = TablePolicy::check_owned_values(t, caller.user_id, changes); !bad.empty())
      return owned_value_refused(bad);

    // SET values come first in an UPDATE, then the write rule, then the filters. A DELETE has no
    // SET values and starts with the rule.
    SqlParams params;
    std::string sql;
    if (is_delete) {
      sql = "DELETE FROM " + t.name;
    } else {
      std::string set;
      for (auto& [k, v] : values) {
        set += (set.empty() ? "" : ", ") + k + " = ?";
        params.push_back(std::move(v));
      }
      sql = "UPDATE " + t.name + " SET " + set;
    }
    append(params, write.params);
    append(params, filter_params);
    // The write rule is part of the statement itself, so only permitted rows are touched. The
    // returned rows feed the version bump, the file removal and the answer.
    rs = c.query(sql + " WHERE (" + write.sql + ")" + where + " RETURNING " + t.column_list(), params);

    std::set<std::string> touched;
    // A project row is its own project, so its id takes the place of project_id.
    const int pid_col = rs.column_index(t.name == "projects" ? "id" : "project_id");
    if (t.name == "project_items" && pid_col >= 0)
      for (const auto& row : rs.rows) touched.insert(cell_text(row[pid_col]));
    bump_versions(c, touched);
    tx.commit();
    if (is_delete && t.name == "projects") {
      // Members, items, chat and fonts went with the row (foreign keys); files go once the
      // row is surely gone.
      FileStore files(ctx);
      // The deleted rows can no longer be queried, so their paths and owners are taken from what
      // RETURNING gave back.
      const int path_col = rs.column_index("storage_path");
      const int owner_col = rs.column_index("user_id");
      for (const auto& row : rs.rows) {
        files.remove_project(c, cell_text(row[pid_col]));
        // The archive is removed only if its path belongs to the row's owner, so a path pointing
        // elsewhere does not take another user's file with it.
        if (path_col >= 0 && !cell_is_null(row[path_col]) &&
            FileStore::is_archive_of(cell_text(row[path_col]), cell_text(row[owner_col])))
          files.remove(c, cell_text(row[path_col]));
      }
    }
  } catch (const DbError& e) {
    return db_error(e, t.name);
  }
  if (!parse_prefer(req.header("prefer")).representation) return empty_response(204);
  json rows = returned_rows(t, caller, rs);
  if (!project_rows(t, q, rows, err)) return err;
  return rows_response(req, std::move(rows), 200, "");
}

}  // namespace

Response handle_table(AppContext& ctx, const Request& req, const TableDef& table, const Caller& caller) {
  // A bad sign-in gets its own error text, separate from the plain refusal for a caller who is not
  // signed in. Both come before parsing, so such callers learn nothing about their query.
  if (caller.kind == Caller::Kind::invalid) return pgrst_error(401, "PGRST301", caller.error);
  if (!caller.signed_in()) return permission_denied(table.name, false);
  RestQuery q;
  GrammarError ge;
  if (!parse_rest_query(req.query, q, ge)) return pgrst_error(400, "PGRST100", ge.message, ge.details);
  const std::string& m = req.method;
  // HEAD runs the same query as GET, so its headers, Content-Range included, match.
  if (m == "GET" || m == "HEAD") return do_select(ctx, req, table, caller, q);
  if (m == "POST") return do_insert(ctx, req, table, caller, q);
  if (m == "PATCH") return do_update_or_delete(ctx, req, table, caller, q, false);
  if (m == "DELETE") return do_update_or_delete(ctx, req, table, caller, q, true);
  return pgrst_error(405, "PGRST117", "Unsupported HTTP method: " + m);
}

}  // namespace pinwhirl::server
