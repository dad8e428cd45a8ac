#pragma once
// The numbered schema changes of each engine, compiled in from stockage/migrations/<engine>/.
#include <vector>

namespace nubro::stockage {

struct Migration {
    int numero;
    const char* nom;
    const char* sql;
};

const std::vector<Migration>& migrations_sqlite();
const std::vector<Migration>& migrations_postgres();

}  // namespace nubro::stockage
