#pragma once
// The desk's part of the command line: staff accounts, and the desk's settings when serving.
#include <boost/program_options.hpp>
#include <istream>
#include <optional>
#include <ostream>

#include "bureau/bureau.hpp"

namespace nubro::bureau {

void ajouter_options(boost::program_options::options_description& o);
// Runs the desk's administrative command when one was given; its exit status then.
std::optional<int> commande(const boost::program_options::variables_map& v, stockage::Depot& depot,
                            std::istream& entree, std::ostream& sortie);
ReglagesBureau reglages(const boost::program_options::variables_map& v, bool https);

}  // namespace nubro::bureau
