#include <gtest/gtest.h>

#include "snmp/ber.hpp"
