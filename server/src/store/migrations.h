#pragma once
#include "store/database.h"

namespace pinwhirl::server {

// Brings the schema to the newest version, one numbered step at a time, each in its own
// transaction and recorded in schema_migrations. Returns the version reached.
int migrate(Database& db);

}  // namespace pinwhirl::server
