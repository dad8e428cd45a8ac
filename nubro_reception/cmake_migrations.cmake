# Writes a C++ file that holds every numbered migration of a folder (NNNN_name.sql), in order,
# so the program carries its schema and never reads it from disk at run time.
#   cmake -DDOSSIER=... -DSORTIE=... -DFONCTION=... -P cmake_migrations.cmake
file(GLOB fichiers RELATIVE "${DOSSIER}" "${DOSSIER}/[0-9][0-9][0-9][0-9]_*.sql")
list(SORT fichiers)
set(corps "")
foreach(f IN LISTS fichiers)
  string(SUBSTRING "${f}" 0 4 numero)
  math(EXPR numero "${numero}")
  file(READ "${DOSSIER}/${f}" sql)
  string(APPEND corps "        {${numero}, \"${f}\", R\"sql__(${sql})sql__\"},\n")
endforeach()
file(WRITE "${SORTIE}.tmp" "// Generated from ${DOSSIER}: do not edit.\n#include \"stockage/migrations.hpp\"\n\nnamespace nubro::stockage {\n\nconst std::vector<Migration>& ${FONCTION}() {\n    static const std::vector<Migration> m = {\n${corps}    };\n    return m;\n}\n\n}  // namespace nubro::stockage\n")
file(COPY_FILE "${SORTIE}.tmp" "${SORTIE}" ONLY_IF_DIFFERENT)
