#!/usr/bin/env python3
"""The size of a real office's document: the console's client mode reads every printer recording
of the project (tests/donnees, served by snmpsimd on 127.0.66.x), and its document is grown to N
copiers by repeating those machines under other addresses and serial numbers. Prints the sizes
the reception service's limits are set from, and writes the document for the benchmark.

Runs inside a network namespace of its own (document_reception.sh starts it so)."""
import argparse, glob, json, os, shutil, subprocess, sys, tempfile, time

PORT = 16161


def attendre(ip):
    for _ in range(100):
        r = subprocess.run(["snmpget", "-v2c", "-cpublic", "-t1", "-r0", f"{ip}:{PORT}", "1.3.6.1.2.1.1.1.0"],
                           capture_output=True)
        if r.returncode == 0:
            return
        time.sleep(0.2)
    sys.exit(f"le simulateur {ip} ne répond pas")


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--programme", required=True)
    p.add_argument("--donnees", required=True)
    p.add_argument("--copieurs", type=int, default=40)
    p.add_argument("--sortie", required=True)
    a = p.parse_args()

    enregistrements = sorted(glob.glob(os.path.join(a.donnees, "*.snmprec")) +
                             glob.glob(os.path.join(a.donnees, "constructeurs", "*.snmprec")))
    tmp = tempfile.mkdtemp(prefix="document_reception_")
    os.chmod(tmp, 0o755)
    agents = []
    try:
        for i, f in enumerate(enregistrements):
            ip = f"127.0.66.{10 + i}"
            d = os.path.join(tmp, f"agent{i}")
            os.makedirs(os.path.join(d, "donnees"))
            os.makedirs(os.path.join(d, "cache"))
            shutil.copy(f, os.path.join(d, "donnees", "public.snmprec"))
            for sous in ("donnees", "cache", ""):
                os.chmod(os.path.join(d, sous), 0o777)
            agents.append(subprocess.Popen(
                ["snmpsimd", f"--data-dir={d}/donnees", f"--cache-dir={d}/cache",
                 f"--agent-udpv4-endpoint={ip}:{PORT}", "--process-user=nobody", "--process-group=nogroup",
                 "--logging-method=null"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        for i in range(len(enregistrements)):
            attendre(f"127.0.66.{10 + i}")
        sortie = os.path.join(tmp, "sortie")
        os.makedirs(sortie)
        plage = f"127.0.66.10-127.0.66.{9 + len(enregistrements)}"
        env = dict(os.environ, HOME=tmp, XDG_STATE_HOME=tmp)
        env.pop("NUBRO_URL", None)
        subprocess.run([a.programme, "--port", str(PORT), "--dossier", sortie], input=f"Bureau type\n{plage}\n",
                       text=True, capture_output=True, env=env, check=True)
        fichiers = glob.glob(os.path.join(sortie, "NUBRO_releve_*.json"))
        if len(fichiers) != 1:
            sys.exit("pas de document écrit par le mode client")
        with open(fichiers[0], encoding="utf-8") as f:
            doc = json.load(f)
    finally:
        for ag in agents:
            ag.terminate()
        for ag in agents:
            ag.wait()
        shutil.rmtree(tmp, ignore_errors=True)

    copieurs = [m for m in doc["machines"] if "brut" in m]
    lus = len(copieurs)
    machines = []
    for n in range(a.copieurs):
        m = json.loads(json.dumps(copieurs[n % lus]))
        m["ip"] = f"10.0.{n // 250}.{n % 250 + 1}"
        if isinstance(m.get("numero_serie"), str):
            m["numero_serie"] = f"{m['numero_serie']}-{n}"
        machines.append(m)
    doc["machines"] = machines
    # The one-line form the programs upload.
    texte = json.dumps(doc, ensure_ascii=False, separators=(", ", ": "))
    with open(a.sortie, "w", encoding="utf-8") as f:
        f.write(texte)
    octets = len(texte.encode("utf-8"))
    z = subprocess.run(["zstd", "-3", "-c", a.sortie], capture_output=True, check=True).stdout
    tailles = sorted(len(json.dumps(m, ensure_ascii=False, separators=(", ", ": ")).encode()) for m in copieurs)
    profondeur = 0

    def prof(x, d):
        nonlocal profondeur
        profondeur = max(profondeur, d)
        if isinstance(x, dict):
            for v in x.values():
                prof(v, d + 1)
        elif isinstance(x, list):
            for v in x:
                prof(v, d + 1)

    prof(doc, 0)
    longest = max(len(s.encode()) for s in _textes(doc))
    print(f"{lus} copieurs lus ({len(enregistrements)} enregistrements), {a.copieurs} dans le document")
    print(f"machine : de {tailles[0]} à {tailles[-1]} octets (médiane {tailles[len(tailles) // 2]})")
    print(f"document : {octets} octets, {len(z)} octets en zstd -3 ({octets / len(z):.1f} fois moins)")
    print(f"profondeur JSON : {profondeur}, plus long texte : {longest} octets")


def _textes(x):
    if isinstance(x, str):
        yield x
    elif isinstance(x, dict):
        for k, v in x.items():
            yield k
            yield from _textes(v)
    elif isinstance(x, list):
        for v in x:
            yield from _textes(v)


if __name__ == "__main__":
    main()
