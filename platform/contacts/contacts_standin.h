// The contacts provider's side of its database: the SQLite extensions the provider registers
// on every connection, and its schema (contacts_schema.sql) for laying a fresh database.
#pragma once
#include <sqlite3.h>

// PHONE_NUMBERS_EQUAL(a, b [, strict]): 1 when two phone numbers name the same line. Returns
// SQLITE_OK or SQLite's error.
int register_android_functions(sqlite3 *handle, int utf16Storage);

// The LOCALIZED collation for systemLocale ("en_US"). A known Latin-script language orders
// letters without regard to case and breaks ties by bytes, so only equal texts compare
// equal; any other locale orders by bytes. Returns SQLITE_OK or SQLite's error.
int register_localized_collators(sqlite3 *handle, const char *systemLocale, int utf16Storage);

// The schema's text.
const char *contacts_schema_sql(void);

// Creates a database at path (a plain file path, not mapped) holding the empty schema.
// 0 on success, else -1 with SQLite's message on stderr.
int contacts_standin_create(const char *path);
