# Builds the bundled seed database the way the server's database toolkit
# leaves one after its first migration: the schema of that migration, the
# toolkit's bookkeeping table with its row (random id, SHA-256 of the script as
# checksum), and one starter account.
#
#   cmake -DSQLITE3=<sqlite3 CLI> -DMIGRATION_DIR=<.../20240101000000_init>
#         -DOUTPUT=<.../portfolio.db> -P build-seed.cmake
#
# The database is made beside OUTPUT and renamed into place only when complete.
foreach(var SQLITE3 MIGRATION_DIR OUTPUT)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "build-seed.cmake: ${var} is not set")
  endif()
endforeach()

function(random_uuid out)
  string(RANDOM LENGTH 32 ALPHABET 0123456789abcdef hex)
  string(SUBSTRING "${hex}" 0 8 a)
  string(SUBSTRING "${hex}" 8 4 b)
  string(SUBSTRING "${hex}" 13 3 c)
  string(SUBSTRING "${hex}" 16 3 d)
  string(SUBSTRING "${hex}" 20 12 e)
  # Version 4, variant 10xx, as a random UUID has them.
  string(RANDOM LENGTH 1 ALPHABET 89ab variant)
  set(${out} "${a}-${b}-4${c}-${variant}${d}-${e}" PARENT_SCOPE)
endfunction()

get_filename_component(migration_name "${MIGRATION_DIR}" NAME)
set(script "${MIGRATION_DIR}/migration.sql")
file(READ "${script}" migration_sql)
file(SHA256 "${script}" checksum)
random_uuid(migration_id)
random_uuid(account_id)

set(sql "${migration_sql}
CREATE TABLE \"_prisma_migrations\" (
    \"id\"                    TEXT PRIMARY KEY NOT NULL,
    \"checksum\"              TEXT NOT NULL,
    \"finished_at\"           DATETIME,
    \"migration_name\"        TEXT NOT NULL,
    \"logs\"                  TEXT,
    \"rolled_back_at\"        DATETIME,
    \"started_at\"            DATETIME NOT NULL DEFAULT current_timestamp,
    \"applied_steps_count\"   INTEGER UNSIGNED NOT NULL DEFAULT 0
);
INSERT INTO \"_prisma_migrations\" (\"id\", \"checksum\", \"finished_at\", \"migration_name\", \"started_at\", \"applied_steps_count\")
VALUES ('${migration_id}', '${checksum}', current_timestamp, '${migration_name}', current_timestamp, 1);
INSERT INTO \"Account\" (\"id\", \"name\", \"currency\") VALUES ('${account_id}', 'Brokerage', 'USD');
")

get_filename_component(out_dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${out_dir}")
set(partial "${OUTPUT}.partial")
set(sql_file "${OUTPUT}.sql")
file(REMOVE "${partial}" "${partial}-journal")
file(WRITE "${sql_file}" "${sql}")
execute_process(
  COMMAND "${SQLITE3}" -bail "${partial}"
  INPUT_FILE "${sql_file}"
  RESULT_VARIABLE rc
  ERROR_VARIABLE err)
file(REMOVE "${sql_file}")
if(NOT rc EQUAL 0)
  file(REMOVE "${partial}")
  message(FATAL_ERROR "build-seed.cmake: sqlite3 failed (${rc}): ${err}")
endif()
file(RENAME "${partial}" "${OUTPUT}")
