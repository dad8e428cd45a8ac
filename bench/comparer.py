#!/usr/bin/env python3
"""Side-by-side timings of releve_snmp and of the net-snmp tools doing the same network work.

Run by comparaison.sh inside a network namespace of its own, where loopback is the only
interface: the simulated agents (snmpsim), the delay relay and every run live there.

Cases (every reading with the default wait of 2 s, every sweep with the 1-second wait):
  - a large synthetic copier (about 5,000 values, generated here), then the same through a UDP
    relay that adds 5 ms each way;
  - twelve devices (the project's recordings), then the same through the relay;
  - a /24 where the twelve devices answer, a silent /24, a silent /22;
  - forty devices named, then the same through the relay, and `-d /24 --lire-trouvees` over
    them (the readings start while the sweep waits for the silent addresses);
  - the client mode over a /24 where five copiers answer (range typed, file saved).
Every case that sweeps prints its bound beside its figures: 4.0 s, two waits of one second for
each of the two versions. For releve_snmp and the reference, one more run under strace counts
the threads and sockets each made (--sans-comptage leaves it out); with --perf N, N more
alternated runs each under `perf stat` give their task-clock (the CPU time of the program's own
threads), medians.
net-snmp does the same network work: snmpbulkwalk -v2c -Cr20 over the 57 roots one after the
other for a reading, snmpget probes (v2c, then v1 when v2c gave nothing, one retry each)
through xargs -P 100 for a sweep.

Figures: wall time, CPU time (user + system, the tool and every process it started) and peak
resident memory in MiB (GNU time's maximum resident set size, which it gives in KiB, of the
largest single process: for net-snmp one snmpget or snmpbulkwalk, while a sweep runs a hundred
of them at once), medians of several alternated rounds, and the ratios. The load average is
printed before and after each case: wall times mean little on a busy machine.
"""
import argparse
import asyncio
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

PORT = 16161
RACINES = (["1.3.6.1.2.1.1", "1.3.6.1.2.1.25.3.2"]
           + [f"1.3.6.1.2.1.43.{n}" for n in range(1, 32)]
           + [f"1.3.6.1.4.1.1602.1.{n}" for n in range(1, 21)]
           + [f"1.3.6.1.4.1.1602.{n}" for n in range(2, 6)])
assert len(RACINES) == 57
IDENTITE = ["1.3.6.1.2.1.1.1.0", "1.3.6.1.2.1.1.2.0", "1.3.6.1.2.1.1.5.0"]
RETARD = 0.005  # the relay's delay, each way

COPIEUR = "127.0.3.1"
COPIEUR_RELAIS = "127.0.4.1"
DOUZE = [f"127.0.1.{i}" for i in range(1, 13)]
DOUZE_RELAIS = [f"127.0.2.{i}" for i in range(1, 13)]
PLAGE_VIVANTE = "127.0.1.0/24"
PLAGE_MUETTE_24 = "127.0.5.0/24"
PLAGE_MUETTE_22 = "127.0.8.0/22"
QUARANTE = [f"127.0.6.{i}" for i in range(1, 41)]
QUARANTE_RELAIS = [f"127.0.7.{i}" for i in range(1, 41)]
PLAGE_QUARANTE = "127.0.6.0/24"
CINQ = [f"127.0.9.{i}" for i in range(1, 6)]
PLAGE_CINQ = "127.0.9.0/24"
BORNE_BALAYAGE = 4.0  # two sends of one second per version, v2c then v1
INACTIF = 5.0  # an upstream socket of the relay idle this long is closed


def cle(oid):
    return tuple(int(a) for a in oid.split("."))


def copieur_synthetique(base, chemin):
    """The project's Canon recording, plus about 4,900 values spread over roots it leaves empty."""
    lignes = {}
    with open(base, encoding="utf-8") as f:
        for ligne in f:
            ligne = ligne.rstrip("\n")
            if ligne:
                lignes[ligne.split("|", 1)[0]] = ligne
    pris = {".".join(o.split(".")[:9]) for o in lignes}
    racines_libres = [r for r in RACINES[2:] if not any(p.startswith(r + ".") or p == r for p in pris)][:14]
    par_racine = 4900 // len(racines_libres)
    for r in racines_libres:
        for n in range(1, par_racine // 4 + 1):
            lignes[f"{r}.1.1.{n}"] = f"{r}.1.1.{n}|2|{n}"
            lignes[f"{r}.1.2.{n}"] = f"{r}.1.2.{n}|4|valeur synthétique {n} de {r}"
            lignes[f"{r}.1.3.{n}"] = f"{r}.1.3.{n}|65|{n * 7919 % 4294967296}"
            lignes[f"{r}.1.4.{n}"] = f"{r}.1.4.{n}|6|1.3.6.1.4.1.1602.{n}"
    with open(chemin, "w", encoding="utf-8") as f:
        for oid in sorted(lignes, key=cle):
            f.write(lignes[oid] + "\n")
    return len(lignes)


class Simulateurs:
    """One snmpsimd per device, each with its data and cache folders of its own."""

    def __init__(self, dossier):
        self.dossier = dossier
        self.processus = []

    def lancer(self, ip, enregistrement):
        racine = os.path.join(self.dossier, ip)
        donnees = os.path.join(racine, "donnees")
        cache = os.path.join(racine, "cache")
        os.makedirs(donnees)
        os.makedirs(cache)
        shutil.copy(enregistrement, os.path.join(donnees, "public.snmprec"))
        for d in (self.dossier, racine, donnees):
            os.chmod(d, 0o755)
        os.chmod(os.path.join(donnees, "public.snmprec"), 0o644)
        os.chmod(cache, 0o777)
        args = ["snmpsimd", f"--data-dir={donnees}", f"--cache-dir={cache}",
                f"--agent-udpv4-endpoint={ip}:{PORT}", "--logging-method=null"]
        if os.geteuid() == 0:
            args += ["--process-user=nobody", "--process-group=nogroup"]
        self.processus.append(subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                               stderr=subprocess.DEVNULL))

    def attendre(self, ips):
        for ip in ips:
            fin = time.monotonic() + 300
            while subprocess.run(["snmpget", "-v2c", "-c", "public", "-t", "0.5", "-r", "0", "-On",
                                  f"{ip}:{PORT}", IDENTITE[0]], stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL).returncode != 0:
                if time.monotonic() > fin:
                    raise RuntimeError(f"snmpsimd ne répond pas sur {ip}")

    def arreter(self):
        for p in self.processus:
            p.terminate()
        for p in self.processus:
            try:
                p.wait(10)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()


class Relais:
    """Forwards UDP datagrams from ip:PORT to cible:PORT and back, each way after RETARD."""

    def __init__(self, paires):
        self.paires = paires
        self.boucle = asyncio.new_event_loop()
        self.fil = threading.Thread(target=self._tourner, daemon=True)
        self.pret = threading.Event()

    def _tourner(self):
        asyncio.set_event_loop(self.boucle)
        self.boucle.run_until_complete(self._ouvrir())
        self.pret.set()
        self.boucle.run_forever()

    async def _ouvrir(self):
        boucle = self.boucle

        class Amont(asyncio.DatagramProtocol):
            """One upstream socket per client port, closed once idle: a client that draws a new
            port for each exchange would otherwise leave one open socket behind each time."""

            def __init__(self, ecoute, client):
                self.ecoute, self.client, self.veille = ecoute, client, None

            def connection_made(self, transport):
                self.transport = transport
                self.activite()

            def activite(self):
                if self.veille:
                    self.veille.cancel()
                self.veille = boucle.call_later(INACTIF, self.fermer)

            def fermer(self):
                self.ecoute.amonts.pop(self.client, None)
                self.transport.close()

            def datagram_received(self, donnees, _source):
                self.activite()
                boucle.call_later(RETARD, self.ecoute.transport.sendto, donnees, self.client)

        class Ecoute(asyncio.DatagramProtocol):
            def __init__(self, cible):
                self.cible, self.amonts = cible, {}

            def connection_made(self, transport):
                self.transport = transport

            def datagram_received(self, donnees, client):
                amont = self.amonts.get(client)
                if amont is None:
                    boucle.create_task(self._nouveau(donnees, client))
                else:
                    amont.activite()
                    boucle.call_later(RETARD, amont.transport.sendto, donnees)

            async def _nouveau(self, donnees, client):
                if client not in self.amonts:
                    _, amont = await boucle.create_datagram_endpoint(
                        lambda: Amont(self, client), remote_addr=(self.cible, PORT))
                    self.amonts[client] = amont
                amont = self.amonts[client]
                amont.activite()
                boucle.call_later(RETARD, amont.transport.sendto, donnees)

        for ip, cible in self.paires:
            await boucle.create_datagram_endpoint(lambda c=cible: Ecoute(c), local_addr=(ip, PORT))

    def __enter__(self):
        self.fil.start()
        self.pret.wait(10)
        return self

    def __exit__(self, *_):
        self.boucle.call_soon_threadsafe(self.boucle.stop)


def mesurer(args, entree=None, env=None):
    """Wall time, CPU time of the process and its descendants, peak RSS in MiB.

    Through GNU time: a process forked from this interpreter would count the interpreter's own
    memory in its peak."""
    with tempfile.NamedTemporaryFile("r") as f:
        p = subprocess.run(["/usr/bin/time", "-f", "%e %U %S %M", "-o", f.name, *args],
                           input=entree.encode() if entree is not None else None,
                           stdin=subprocess.DEVNULL if entree is None else None,
                           stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
        if p.returncode != 0:
            raise RuntimeError(f"{args[:3]}... : statut {p.returncode} : {p.stderr.decode(errors='replace')[-500:]}")
        mur, utilisateur, systeme, kio = f.read().split()[-4:]
    return float(mur), float(utilisateur) + float(systeme), int(kio) / 1024


def compter(args, entree=None, env=None):
    """Threads and sockets the run made, from first to last (strace)."""
    with tempfile.NamedTemporaryFile("r") as f:
        subprocess.run(["strace", "-f", "-qq", "-e", "trace=socket,clone,clone3", "-o", f.name, *args],
                       input=entree.encode() if entree is not None else None,
                       stdin=subprocess.DEVNULL if entree is None else None,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        lignes = f.read().splitlines()
    fils = sum(1 for l in lignes if " clone(" in l or " clone3(" in l)
    sockets = sum(1 for l in lignes if " socket(" in l and "= -1" not in l)
    return fils, sockets


def tache_perf(args, entree=None, env=None):
    """task-clock of the run in seconds (perf stat: CPU time of the program's threads)."""
    with tempfile.NamedTemporaryFile("r") as f:
        p = subprocess.run(["perf", "stat", "-x", ",", "-e", "task-clock", "-o", f.name, "--", *args],
                           input=entree.encode() if entree is not None else None,
                           stdin=subprocess.DEVNULL if entree is None else None,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
        if p.returncode != 0:
            raise RuntimeError(f"perf stat {args[:3]}... : statut {p.returncode}")
        for ligne in f.read().splitlines():
            champs = ligne.split(",")
            if len(champs) > 2 and champs[2].startswith("task-clock"):
                return float(champs[0]) / 1000  # msec
    raise RuntimeError("perf stat n'a pas donné task-clock")


def charge():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def script_bulkwalk(ips):
    racines = " ".join(RACINES)
    cibles = " ".join(f"{ip}:{PORT}" for ip in ips)
    return ["sh", "-c", f"for c in {cibles}; do for r in {racines}; do "
                        f"snmpbulkwalk -v2c -c public -Cr20 -t 2 -r 1 -On \"$c\" \"$r\" >/dev/null || exit 1; "
                        f"done; done"]


def script_balayage(plage):
    import ipaddress
    reseau = ipaddress.ip_network(plage)
    adresses = "\n".join(str(h) for h in reseau.hosts())
    oids = " ".join(IDENTITE)
    sonde = (f"snmpget -v2c -c public -t 1 -r 1 -On \"$0:{PORT}\" {oids} >/dev/null 2>&1 || "
             f"snmpget -v1 -c public -t 1 -r 1 -On \"$0:{PORT}\" {oids} >/dev/null 2>&1; exit 0")
    return ["sh", "-c", f"printf '%s\\n' \"$0\" | xargs -P 100 -n 1 sh -c '{sonde}'", adresses]


def main():
    analyse = argparse.ArgumentParser()
    analyse.add_argument("--programme", required=True)
    analyse.add_argument("--reference", help="a releve_snmp binary to compare with (an earlier version)")
    analyse.add_argument("--donnees", required=True, help="the project's recordings (tests/donnees)")
    analyse.add_argument("--essais", type=int, default=3)
    analyse.add_argument("--cas", default="", help="only the cases whose name holds this text")
    analyse.add_argument("--sans-net-snmp", action="store_true", help="releve_snmp alone")
    analyse.add_argument("--sans-comptage", action="store_true", help="no strace run")
    analyse.add_argument("--perf", type=int, default=0, metavar="N",
                         help="N more alternated runs of releve_snmp and the reference under perf stat")
    o = analyse.parse_args()

    dossier = tempfile.mkdtemp(prefix="releve_bench_")
    os.chmod(dossier, 0o755)
    sortie = os.path.join(dossier, "sortie")
    synthetique = os.path.join(dossier, "copieur_synthetique.snmprec")
    n = copieur_synthetique(os.path.join(o.donnees, "canon_couleur.snmprec"), synthetique)
    recordings = ["canon_couleur.snmprec", "imprimante_mono.snmprec", "routeur.snmprec"]
    simulateurs = Simulateurs(os.path.join(dossier, "agents"))
    os.makedirs(simulateurs.dossier)
    try:
        # Only the devices the chosen cases need: dozens of snmpsimd take their time to start.
        besoin = lambda *mots: not o.cas or any(m in o.cas for m in mots)
        copieur = besoin("copieur")
        quarante = besoin("quarante", "lire-trouvees")
        groupes = (([DOUZE] if besoin("douze") else []) + ([QUARANTE] if quarante else [])
                   + ([CINQ] if besoin("mode client") else []))
        if copieur:
            simulateurs.lancer(COPIEUR, synthetique)
        for groupe in groupes:
            for i, ip in enumerate(groupe):
                simulateurs.lancer(ip, os.path.join(o.donnees, recordings[i % 3]))
        simulateurs.attendre(([COPIEUR] if copieur else []) + [ip for g in groupes for ip in g])
        # Starting dozens of snmpsimd loads the machine for a while: the first case would run
        # in their wake. Wait (three minutes at most) for the one-minute load to come down.
        fin = time.monotonic() + 180
        while float(charge().split()[0]) >= 1.0 and time.monotonic() < fin:
            time.sleep(5)
        maison = os.path.join(dossier, "maison")
        os.makedirs(maison)
        env_client = dict(os.environ, HOME=maison)
        env_client.pop("NUBRO_URL", None)

        releve = lambda prog, *a: [prog, *a, "--port", str(PORT), "--dossier", sortie]
        cas = [
            ("copieur synthétique", [COPIEUR], None),
            ("copieur synthétique, 5 ms", [COPIEUR_RELAIS], None),
            ("douze appareils", DOUZE, None),
            ("douze appareils, 5 ms", DOUZE_RELAIS, None),
            ("/24, douze agents", None, PLAGE_VIVANTE),
            ("/24 muette", None, PLAGE_MUETTE_24),
            ("/22 muette", None, PLAGE_MUETTE_22),
            ("quarante appareils", QUARANTE, None),
            ("quarante appareils, 5 ms", QUARANTE_RELAIS, None),
            ("/24 --lire-trouvees, 40", None, PLAGE_QUARANTE),
            ("mode client, /24, cinq", None, PLAGE_CINQ),
        ]
        programmes = [("releve_snmp", o.programme)] + ([("référence", o.reference)] if o.reference else [])
        print(f"copieur synthétique : {n} valeurs ; {o.essais} essais par mesure, médianes ; "
              f"{time.strftime('%Y-%m-%d %H:%M', time.gmtime())} UTC, {os.cpu_count()} cœurs")
        print(f"{'cas':28} {'outil':12} {'mur (s)':>9} {'CPU (s)':>9} {'mém. (Mio)':>11} {'borne (s)':>9}")
        relayes = [(COPIEUR_RELAIS, COPIEUR)] + list(zip(DOUZE_RELAIS, DOUZE))
        if quarante:
            relayes += list(zip(QUARANTE_RELAIS, QUARANTE))
        with Relais(relayes):
            for nom, ips, plage in cas:
                if o.cas not in nom:
                    continue
                client = nom.startswith("mode client")
                lire = "--lire-trouvees" in nom
                entree, env = (f"Bench\n{plage}\n\n", env_client) if client else (None, None)
                commandes = []
                for etiquette, prog in programmes:
                    if client:
                        # No range detected in a namespace with loopback alone: it is typed.
                        a = [prog, "--client", "--port", str(PORT)]
                    elif ips:
                        a = releve(prog, *ips)
                    elif lire:
                        a = releve(prog, "-d", plage, "--lire-trouvees")
                    else:
                        a = releve(prog, "-d", plage, "--delai", "1")
                    commandes.append((etiquette, a))
                if not o.sans_net_snmp and not client:
                    net = script_bulkwalk(ips) if ips else script_balayage(plage)
                    if lire:
                        net = ["sh", "-c", f'"$@" && {script_bulkwalk(QUARANTE)[2]}', "sh", *script_balayage(plage)]
                    commandes.append(("net-snmp", net))
                borne = f"{BORNE_BALAYAGE:9.1f}" if plage else f"{'':9}"
                print(f"{nom:28} charge avant : {charge()} ({time.strftime('%H:%M:%S', time.gmtime())} UTC)", flush=True)
                # Rounds alternate between the tools, so that neither always runs first after
                # the agents start or always last when the machine is busiest.
                mesures = {etiquette: [] for etiquette, _ in commandes}
                for _ in range(o.essais):
                    for etiquette, a in commandes:
                        cet_env = env if etiquette != "net-snmp" else None
                        mesures[etiquette].append(mesurer(a, entree, cet_env))
                medianes = {}
                for etiquette, a in commandes:
                    m = tuple(statistics.median(x[i] for x in mesures[etiquette]) for i in range(3))
                    medianes[etiquette] = m
                    print(f"{nom:28} {etiquette:12} {m[0]:9.2f} {m[1]:9.2f} {m[2]:11.1f} {borne}", flush=True)
                    if etiquette != "net-snmp" and not o.sans_comptage:
                        fils, sockets = compter(a, entree, env)
                        print(f"{'':28} {'':12} fils créés {fils}, sockets créées {sockets}", flush=True)
                for etiquette, _ in commandes[1:]:
                    r = medianes["releve_snmp"]
                    b = medianes[etiquette]
                    print(f"{'':28} {'/ ' + etiquette:12} {r[0] / b[0]:9.3f} {r[1] / max(b[1], 1e-3):9.3f} "
                          f"{r[2] / b[2]:11.3f}", flush=True)
                if o.perf:
                    taches = {etiquette: [] for etiquette, _ in commandes if etiquette != "net-snmp"}
                    for _ in range(o.perf):
                        for etiquette, a in commandes:
                            if etiquette in taches:
                                taches[etiquette].append(tache_perf(a, entree, env))
                    for etiquette, t in taches.items():
                        print(f"{'':28} {etiquette:12} task-clock (perf stat, {o.perf} essais) : médiane "
                              f"{statistics.median(t):.3f} s, de {min(t):.3f} à {max(t):.3f} s", flush=True)
                    if "référence" in taches:
                        rapport = statistics.median(taches["releve_snmp"]) / statistics.median(taches["référence"])
                        print(f"{'':28} {'/ référence':12} task-clock {rapport:.3f}", flush=True)
                print(f"{nom:28} charge après : {charge()} ({time.strftime('%H:%M:%S', time.gmtime())} UTC)", flush=True)
    finally:
        simulateurs.arreter()
        shutil.rmtree(dossier, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
