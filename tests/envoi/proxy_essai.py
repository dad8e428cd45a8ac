#!/usr/bin/env python3
"""A small CONNECT proxy for the upload tests, on loopback only.

  proxy_essai.py DOSSIER MODE

MODE: "ouvert" (no authentication), "basic:USER:PASSWORD" (Basic authentication required),
"refus" (every CONNECT answered 403). In DOSSIER it writes:
  port          the TCP port it listens on (written once it listens)
  connect       one line per CONNECT request line received
  vu            every octet the clients sent, appended as received (tunnelled ones included)
It tunnels only to 127.0.0.0/8.
"""
import base64
import os
import socket
import sys
import threading
import time

dossier, mode = sys.argv[1], sys.argv[2]
verrou = threading.Lock()


def noter(nom, octets):
    with verrou:
        with open(os.path.join(dossier, nom), "ab") as f:
            f.write(octets)


def relayer(de, vers, garder):
    try:
        while True:
            bloc = de.recv(65536)
            if not bloc:
                break
            if garder:
                noter("vu", bloc)
            vers.sendall(bloc)
    except OSError:
        pass
    finally:
        for s in (de, vers):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def servir(client):
    try:
        donnees = b""
        while b"\r\n\r\n" not in donnees:
            bloc = client.recv(4096)
            if not bloc:
                return
            noter("vu", bloc)
            donnees += bloc
        tete, _, reste = donnees.partition(b"\r\n\r\n")
        lignes = tete.split(b"\r\n")
        noter("connect", lignes[0] + b"\n")
        methode, cible, _ = lignes[0].split(b" ", 2)
        if methode != b"CONNECT" or mode == "refus":
            client.sendall(b"HTTP/1.1 403 Interdit\r\nContent-Length: 0\r\n\r\n")
            return
        if mode.startswith("basic:"):
            attendu = b"Basic " + base64.b64encode(mode[6:].encode())
            recu = [l.split(b":", 1)[1].strip() for l in lignes[1:] if l.lower().startswith(b"proxy-authorization:")]
            if recu != [attendu]:
                client.sendall(b"HTTP/1.1 407 Authentification\r\nProxy-Authenticate: Basic realm=\"essai\"\r\n"
                               b"Content-Length: 0\r\n\r\n")
                return
        hote, _, port = cible.rpartition(b":")
        if not hote.startswith(b"127."):
            client.sendall(b"HTTP/1.1 403 Interdit\r\nContent-Length: 0\r\n\r\n")
            return
        serveur = socket.create_connection((hote.decode(), int(port)))
        client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
        if reste:
            serveur.sendall(reste)
        t = threading.Thread(target=relayer, args=(serveur, client, False), daemon=True)
        t.start()
        relayer(client, serveur, True)
        t.join()
    except OSError:
        pass
    finally:
        client.close()


def surveiller_parent(parent):
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


def main():
    threading.Thread(target=surveiller_parent, args=(os.getppid(),), daemon=True).start()
    ecoute = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    ecoute.bind(("127.0.0.1", 0))
    ecoute.listen(16)
    with open(os.path.join(dossier, "port.tmp"), "w") as f:
        f.write(str(ecoute.getsockname()[1]))
    os.replace(os.path.join(dossier, "port.tmp"), os.path.join(dossier, "port"))
    while True:
        client, _ = ecoute.accept()
        threading.Thread(target=servir, args=(client,), daemon=True).start()


main()
