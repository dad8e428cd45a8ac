#pragma once
// NUBRO's two images, kept in the program so that it needs no image file beside it.
//   LOGO_CARRE_B64    the square mark, 256 x 256: the window icon, subsampled by 4
//   LOGO_COMPLET_B64  the full logo with the name, 400 x 111, with an sRGB profile: the header
// Both are 8-bit indexed PNG, 48 colours with transparency, drawn by outils/dessiner_logos.py.
namespace releve::fenetre {

extern const char* const LOGO_CARRE_B64;
extern const char* const LOGO_COMPLET_B64;

}  // namespace releve::fenetre
