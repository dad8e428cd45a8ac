#include "envoi/envoi.hpp"
