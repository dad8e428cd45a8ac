#include <gtest/gtest.h>

#include "lecture/machine.hpp"
