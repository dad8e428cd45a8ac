#!/usr/bin/env python3
"""A small HTTPS reception service for the upload tests, on loopback only.

It records what every connection sends, byte for byte, and answers as the test asks.

  serveur_https.py CERTIFICATS DOSSIER

CERTIFICATS holds serveur.pem/serveur.key (names localhost and 127.0.0.1) and
autre_nom.pem/autre_nom.key (another name). In DOSSIER the server writes:
  port                   the TCP port it listens on (written once it listens)
  connexions             one line per accepted connection
  requete_N.entetes      request line and headers of request N, as received
  requete_N.corps        its body, as received
and, before each connection, reads reponse.json:
  {"mode": "normal" | "silence_tls" | "muet" | "fermer" | "corps_sans_fin" | "goutte",
   "statut": 200, "corps_hex": "...", "certificat": "serveur" | "autre_nom",
   "refus": {"marque_hex": "...", "statut": 422, "corps_hex": "..."}, "delai": 0.0}
  refus           a request whose body holds the marker gets this status and body instead
  delai           seconds to wait before answering (normal mode)
  normal          answers the status with the body
  silence_tls     accepts the TCP connection and never starts TLS
  muet            reads the request and never answers
  fermer          reads the request and closes without answering
  corps_sans_fin  answers the status, announces a long body and sends none of it
  goutte          starts the answer, then drips one header line every 0.3 s, for ever
  tot             answers the status right after the request's headers, and closes unread
"""
import json
import os
import socket
import ssl
import sys
import threading
import time

certificats, dossier = sys.argv[1], sys.argv[2]
verrou = threading.Lock()
compteur = [0]

contextes = {}
for nom in ("serveur", "autre_nom"):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(os.path.join(certificats, nom + ".pem"), os.path.join(certificats, nom + ".key"))
    contextes[nom] = ctx


def ecrire(nom, octets, mode="wb"):
    chemin = os.path.join(dossier, nom)
    with open(chemin + ".tmp", mode) as f:
        f.write(octets)
    os.replace(chemin + ".tmp", chemin)


def consigne():
    try:
        with open(os.path.join(dossier, "reponse.json"), encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


def attendre_fermeture(sock):
    # Silent until the client gives up.
    try:
        while sock.recv(4096):
            pass
    except OSError:
        pass


def lire_requete(sock):
    donnees = b""
    while b"\r\n\r\n" not in donnees:
        bloc = sock.recv(4096)
        if not bloc:
            return None, None
        donnees += bloc
    entetes, _, corps = donnees.partition(b"\r\n\r\n")
    longueur = 0
    for ligne in entetes.split(b"\r\n")[1:]:
        nom, _, valeur = ligne.partition(b":")
        if nom.strip().lower() == b"content-length":
            longueur = int(valeur.strip())
    while len(corps) < longueur:
        bloc = sock.recv(65536)
        if not bloc:
            break
        corps += bloc
    return entetes, corps


def servir(brut):
    with verrou:
        with open(os.path.join(dossier, "connexions"), "a") as f:
            f.write("connexion\n")
    c = consigne()
    mode = c.get("mode", "normal")
    if mode == "silence_tls":
        attendre_fermeture(brut)
        brut.close()
        return
    try:
        sock = contextes[c.get("certificat", "serveur")].wrap_socket(brut, server_side=True)
    except (ssl.SSLError, OSError):
        brut.close()  # the client refused our certificate
        return
    try:
        if mode == "tot":
            donnees = b""
            while b"\r\n\r\n" not in donnees:
                bloc = sock.recv(4096)
                if not bloc:
                    return
                donnees += bloc
            sock.sendall(b"HTTP/1.1 %d Essai\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                         % int(c.get("statut", 200)))
            return
        entetes, corps = lire_requete(sock)
        if entetes is None:
            return
        with verrou:
            compteur[0] += 1
            n = compteur[0]
        ecrire("requete_%d.corps" % n, corps)
        ecrire("requete_%d.entetes" % n, entetes)
        if mode == "muet":
            attendre_fermeture(sock)
            return
        if mode == "fermer":
            return
        if mode == "goutte":
            sock.sendall(b"HTTP/1.1 200 Essai\r\n")
            while True:
                time.sleep(0.3)
                sock.sendall(b"X-Goutte: 1\r\n")
        statut = int(c.get("statut", 200))
        reponse = bytes.fromhex(c.get("corps_hex", ""))
        refus = c.get("refus")
        if refus and bytes.fromhex(refus["marque_hex"]) in corps:
            statut = int(refus["statut"])
            reponse = bytes.fromhex(refus.get("corps_hex", ""))
        time.sleep(float(c.get("delai", 0)))
        longueur = 10_000_000 if mode == "corps_sans_fin" else len(reponse)
        tete = ("HTTP/1.1 %d Essai\r\nContent-Type: text/plain; charset=utf-8\r\n"
                "Content-Length: %d\r\nConnection: close\r\n\r\n" % (statut, longueur)).encode()
        sock.sendall(tete if mode == "corps_sans_fin" else tete + reponse)
        if mode == "corps_sans_fin":
            attendre_fermeture(sock)
    except OSError:
        pass
    finally:
        try:
            sock.close()
        except OSError:
            pass


def surveiller_parent(parent):
    # A test that dies without stopping us must not leave a server behind.
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


def main():
    threading.Thread(target=surveiller_parent, args=(os.getppid(),), daemon=True).start()
    ecoute = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    ecoute.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    ecoute.bind(("127.0.0.1", 0))
    ecoute.listen(16)
    ecrire("port", str(ecoute.getsockname()[1]).encode())
    while True:
        brut, _ = ecoute.accept()
        threading.Thread(target=servir, args=(brut,), daemon=True).start()


main()
