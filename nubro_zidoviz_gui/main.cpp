// The window program that customers start: see principal.hpp.
#include "principal.hpp"

int main(int argc, char** argv) { return releve::fenetre::principal(argc, argv); }
