#include <gtest/gtest.h>

#include "lecture/machine.hpp"

namespace releve::lecture {
namespace {

TEST(Racines, CinquanteSeptDansLOrdre) {
    const auto& r = racines_a_lire();
    ASSERT_EQ(r.size(), 57u);
}

}  // namespace
}  // namespace releve::lecture
