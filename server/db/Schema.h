#pragma once
// The host database's tables and the demo data.
namespace server {

class Database;

// The schema script of the database's kind (idempotent).
void createSchema(Database& db);
// Fills the demo data (idempotent: the demo month is written again).
void seedDemoData(Database& db);

// The month of movements that seedDemoData writes (every document dated its last day).
inline constexpr int kDemoYear = 2024;
inline constexpr int kDemoMonth = 1;

} // namespace server
