#!/usr/bin/python3
"""Draws NUBRO's two logo images and writes them, as base64 PNG, into logos_nubro.cpp, and the
Windows programs' icon, ressources/nubro.ico (the mark at 16, 32, 48 and 256 pixels).

The window program carries its images in its code, so that it needs no file beside it. Run this
after changing the drawing (Debian: python3-pil and fonts-dejavu-core):

    /usr/bin/python3 nubro_zidoviz_gui/outils/dessiner_logos.py          # everything
    /usr/bin/python3 nubro_zidoviz_gui/outils/dessiner_logos.py icone    # the icon alone

(Quantizing is not the same from one Pillow to the next: redrawing the window's images changes
their octets.)

The mark: a sheet of paper with three lines of text on the band's green, read by a dark grey
check. Both images are 8-bit indexed PNG with 48 colours and transparency; the full logo also
carries an sRGB colour profile, made here by LittleCMS, so that viewers show the green as meant.
"""
import base64
import io
import pathlib
import struct
import sys

from PIL import Image, ImageCms, ImageDraw, ImageFont

VERT = (0x8C, 0x9E, 0x8B, 255)
GRIS = (0x37, 0x3D, 0x42, 255)
BLANC = (255, 255, 255, 255)
COULEURS = 48
SUR = 4  # drawn larger, then reduced: smooth edges
POLICE = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"

ICI = pathlib.Path(__file__).resolve().parent
SORTIE = ICI.parent / "logos_nubro.cpp"
ICONE = ICI.parent / "ressources" / "nubro.ico"
TAILLES_ICONE = (16, 32, 48, 256)


def marque(cote):
    """The square mark, cote x cote pixels, transparent around its rounded square."""
    c = cote * SUR
    im = Image.new("RGBA", (c, c), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    u = c / 256  # drawn on a 256 grid
    d.rounded_rectangle((8 * u, 8 * u, 248 * u, 248 * u), radius=48 * u, fill=VERT)
    # The sheet, its corner folded.
    g, h, dr, b, pli = 70 * u, 44 * u, 186 * u, 212 * u, 34 * u
    d.polygon([(g, h), (dr - pli, h), (dr, h + pli), (dr, b), (g, b)], fill=BLANC)
    d.polygon([(dr - pli, h), (dr - pli, h + pli), (dr, h + pli)], fill=(0xD5, 0xDC, 0xD4, 255))
    for i, longueur in enumerate((84, 96, 64)):
        y = (88 + 26 * i) * u
        d.rounded_rectangle((g + 18 * u, y, g + (18 + longueur) * u, y + 11 * u), radius=5 * u, fill=GRIS)
    # The check: the reading done.
    d.line([(104 * u, 176 * u), (130 * u, 200 * u), (176 * u, 150 * u)], fill=GRIS, width=int(18 * u), joint="curve")
    for x, y in ((104, 176), (176, 150)):
        r = 9 * u
        d.ellipse((x * u - r, y * u - r, x * u + r, y * u + r), fill=GRIS)
    return im.resize((cote, cote), Image.LANCZOS)


def logo_complet():
    """The mark followed by the name, 400 x 111 pixels, on a transparent ground."""
    l, h = 400 * SUR, 111 * SUR
    im = Image.new("RGBA", (l, h), (0, 0, 0, 0))
    m = marque(95 * SUR)
    im.alpha_composite(m, (0, 8 * SUR))
    d = ImageDraw.Draw(im)
    police = ImageFont.truetype(POLICE, 66 * SUR)
    d.text((112 * SUR, 50 * SUR), "NUBRO", font=police, fill=GRIS, anchor="lm")
    d.rounded_rectangle((114 * SUR, 88 * SUR, 344 * SUR, 94 * SUR), radius=3 * SUR, fill=VERT)
    return im.resize((400, 111), Image.LANCZOS)


def png_indexe(im, profil=None):
    """8-bit indexed PNG with exactly COULEURS palette entries, transparency included."""
    p = im.quantize(colors=COULEURS, method=Image.Quantize.FASTOCTREE)
    entrees = len(p.palette.palette) // len(p.palette.mode)
    if entrees != COULEURS:
        sys.exit(f"palette de {entrees} couleurs au lieu de {COULEURS}")
    # The palette as RGB plus one alpha per entry: so the file's PLTE and tRNS hold exactly
    # COULEURS entries (an RGBA palette would be written padded).
    rgba = p.palette.palette
    p.putpalette(bytes(o for i, o in enumerate(rgba) if i % 4 != 3), "RGB")
    p.info["transparency"] = bytes(rgba[3::4])
    sortie = io.BytesIO()
    options = {"optimize": False, "transparency": p.info["transparency"]}
    if profil:
        options["icc_profile"] = profil
    p.save(sortie, format="PNG", **options)
    return sortie.getvalue()


def icone():
    """An .ico of the mark, each size drawn at its own size (32-bit PNG entries)."""
    images = []
    for cote in TAILLES_ICONE:
        sortie = io.BytesIO()
        marque(cote).save(sortie, format="PNG", optimize=False)
        images.append((cote, sortie.getvalue()))
    tete = struct.pack("<HHH", 0, 1, len(images))
    position = len(tete) + 16 * len(images)
    entrees, donnees = b"", b""
    for cote, png in images:
        c = cote % 256  # 0 stands for 256
        entrees += struct.pack("<BBBBHHII", c, c, 0, 0, 1, 32, len(png), position)
        position += len(png)
        donnees += png
    return tete + entrees + donnees


def litteral(nom, octets):
    texte = base64.b64encode(octets).decode("ascii")
    lignes = [texte[i:i + 96] for i in range(0, len(texte), 96)]
    corps = "\n".join(f'    "{l}"' for l in lignes)
    return f"const char* const {nom} =\n{corps};\n"


def ecrire_icone():
    ICONE.parent.mkdir(exist_ok=True)
    ICONE.write_bytes(icone())
    print(f"{ICONE.name} : {', '.join(map(str, TAILLES_ICONE))} pixels, {ICONE.stat().st_size} octets")


def main():
    if sys.argv[1:] == ["icone"]:  # the icon alone, the window's images left as they are
        ecrire_icone()
        return
    srgb = ImageCms.ImageCmsProfile(ImageCms.createProfile("sRGB")).tobytes()
    carre = png_indexe(marque(256 * SUR).resize((256, 256), Image.LANCZOS))
    complet = png_indexe(logo_complet(), srgb)
    SORTIE.write_text(
        "// NUBRO's two logo images, as base64 PNG. Written by outils/dessiner_logos.py: do not edit,\n"
        "// redraw.\n"
        '#include "logos_nubro.hpp"\n\n'
        "namespace releve::fenetre {\n\n"
        + litteral("LOGO_CARRE_B64", carre)
        + "\n"
        + litteral("LOGO_COMPLET_B64", complet)
        + "\n}  // namespace releve::fenetre\n",
        encoding="utf-8",
    )
    print(f"{SORTIE.name} : carré {len(carre)} octets, complet {len(complet)} octets")
    ecrire_icone()


if __name__ == "__main__":
    main()
