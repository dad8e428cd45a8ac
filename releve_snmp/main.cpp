/*
 * Entry point that hands the arguments to the command-line dispatcher and returns its status.
 */
#include "modes/ligne_commande.hpp"

int main(int argc, char** argv) { return releve::modes::principal(argc, argv); }
