#!/usr/bin/python3
"""The desk in a real headless Chromium, against a service started here on 127.0.0.1.

Readings are uploaded through the service's own POST /api/releve with the customers' tokens, one
machine carrying script tags in every text a device writes. The browser signs in, opens a
customer, a machine's chart, the billing page and its CSV export, the alerts, and signs out; a
page from another loopback origin tries to post a form to the desk. The browser only ever reaches
127.0.0.x: every other host name resolves to nothing.

    bureau_navigateur.py --programme PATH/nubro_reception [--captures DOSSIER] [--base postgresql://...]
"""
import argparse
import csv
import datetime
import http.server
import io
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.error
import urllib.request

try:
    from selenium import webdriver
    from selenium.common.exceptions import UnexpectedAlertPresentException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
except ImportError:
    print("ÉCHEC : python3-selenium manque (scripts/installer_dependances.sh l'installe)", file=sys.stderr)
    sys.exit(1)

MOT_DE_PASSE = "le bureau de Nubro 2026"
HOSTILE = '<script>window.__xss=1</script><img src=x onerror="window.__xss=2"></textarea>"\''


def port_libre(adresse="127.0.0.1"):
    with socket.socket() as s:
        s.bind((adresse, 0))
        return s.getsockname()[1]


def echec(message):
    print("ÉCHEC : " + message, file=sys.stderr)
    sys.exit(1)


def machine(ip, marque, modele, serie, nb, couleur, toner, nom_reseau="NPI", description="Black Toner"):
    return {
        "ip": ip, "repond": True, "erreur": None, "non_lu": [], "avertissements": [], "version_snmp": "v2c",
        "brut": {"1.3.6.1.2.1.43.10.2.1.4.1.1": nb + (couleur or 0)},
        "marque": marque, "est_canon": False, "sys_descr": marque + " " + modele, "sys_object_id": "1.3.6.1.4.1.11",
        "nom_reseau": nom_reseau, "modele": modele, "numero_serie": serie,
        "compteur_total_standard": nb + (couleur or 0),
        "encres": [{"index": "1.1", "description": description, "couleur": "noir", "niveau": toner,
                    "capacite": 100, "pourcent": toner, "note": None}],
        "bacs_recuperateurs": [], "autres_consommables": [],
        "compteurs_constructeur": {"constructeur": marque, "lignes": [],
                                   "totaux": {"total": nb + (couleur or 0), "noir_et_blanc": nb, "couleur": couleur,
                                              "grand_format_noir_et_blanc": None, "grand_format_couleur": None},
                                   "controle": {"compteur_total": None, "noir_et_blanc_plus_couleur": None,
                                                "egal": None, "ecart": None}},
        "resume_texte": "",
    }


def poster(url, corps, jeton):
    r = urllib.request.Request(url, data=corps.encode(), method="POST", headers={
        "Authorization": "Bearer " + jeton, "Content-Type": "application/json; charset=utf-8"})
    # Straight to loopback, whatever proxy the environment names.
    ouvreur = urllib.request.build_opener(urllib.request.ProxyHandler({}))
    with ouvreur.open(r, timeout=30) as rep:
        return rep.status


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--programme", required=True)
    p.add_argument("--captures")
    p.add_argument("--base", help="postgresql://... in place of a fresh SQLite folder")
    a = p.parse_args()

    dossier = tempfile.mkdtemp(prefix="bureau_navigateur_")
    service = None
    navigateur = None
    piege = None
    try:
        donnees = os.path.join(dossier, "donnees")
        prog = [a.programme] + (["--base", a.base] if a.base else ["--donnees", donnees])
        fichier_mdp = os.path.join(dossier, "mdp")
        with open(fichier_mdp, "w") as f:
            f.write(MOT_DE_PASSE + "\n")
        subprocess.run(prog + ["--compte", "agnes", "--mot-de-passe-fichier", fichier_mdp], check=True,
                       stdout=subprocess.DEVNULL)
        jetons = {}
        for nom in ["Atelier Dupont", "Cabinet Martin " + HOSTILE]:
            config = os.path.join(dossier, "config_%d.json" % len(jetons))
            subprocess.run(prog + ["--creer-client", nom, "--url", "https://releves.exemple/api/releve",
                                   "--config", config], check=True, stdout=subprocess.DEVNULL)
            with open(config) as f:
                jetons[nom] = json.load(f)["JETON"]

        port = port_libre()
        journal = open(os.path.join(dossier, "service.log"), "w")
        service = subprocess.Popen(prog + ["--ecoute", "127.0.0.1:%d" % port], stdout=journal, stderr=journal)
        base = "http://127.0.0.1:%d" % port
        for _ in range(100):
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                time.sleep(0.1)

        # Fourteen monthly readings ending a few days ago; the hostile machine's toner runs low and
        # the Dupont copier is replaced in the last month (its counter falls).
        aujourd_hui = datetime.datetime.utcnow().replace(microsecond=0)
        attendu = {}   # serial -> list of (time, nb, couleur)
        for i in range(14):
            le = aujourd_hui - datetime.timedelta(days=3 + 30 * (13 - i))
            date = le.strftime("%Y-%m-%d_%H%M%S")
            nb_a = 20000 + 1800 * i + (i * i * 37) % 500
            coul_a = 5000 + 700 * i + (i * 53) % 300
            if i == 13:
                nb_a, coul_a = 150, 40
            nb_b = 90000 + 2500 * i
            docs = {
                "Atelier Dupont": [machine("192.168.1.20", "Konica Minolta", "bizhub C250i", "A1B2C3", nb_a, coul_a, 70)],
                "Cabinet Martin " + HOSTILE: [
                    machine("192.168.1.30", "HP", "LaserJet " + HOSTILE, "S" + HOSTILE, nb_b, None, 60 - 4 * i,
                            nom_reseau="NPI" + HOSTILE, description="Toner " + HOSTILE)],
            }
            for nom, machines in docs.items():
                for m in machines:
                    attendu.setdefault(m["numero_serie"], []).append(
                        (le, m["compteurs_constructeur"]["totaux"]["noir_et_blanc"],
                         m["compteurs_constructeur"]["totaux"]["couleur"]))
                doc = {"date": date, "societe": nom, "pc": "POSTE-1", "systeme": "Linux", "plage": "192.168.1.1-254",
                       "version_programme": "0.3", "identifiant": "%s-%d" % (jetons[nom][:8], i), "machines": machines}
                statut = poster(base + "/api/releve", json.dumps(doc, ensure_ascii=False), jetons[nom])
                if statut // 100 != 2:
                    echec("envoi refusé : %d" % statut)

        telechargements = os.path.join(dossier, "telechargements")
        os.makedirs(telechargements)
        options = webdriver.ChromeOptions()
        for o in ["--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--window-size=1366,900",
                  "--no-proxy-server", "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1, EXCLUDE 127.0.0.2",
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--no-first-run", "--disable-default-apps", "--disable-extensions", "--lang=fr-FR",
                  "--disable-features=Translate,MediaRouter,OptimizationHints,AutofillServerCommunication",
                  "--user-data-dir=" + os.path.join(dossier, "profil")]:
            options.add_argument(o)
        options.add_experimental_option("prefs", {"intl.accept_languages": "fr-FR,fr","download.default_directory": telechargements,
                                                  "download.prompt_for_download": False,
                                                  "safebrowsing.enabled": False})
        pilote = shutil.which("chromedriver") or "/usr/bin/chromedriver"
        if not os.path.exists(pilote):
            echec("chromedriver manque (paquet chromium-driver, installé par scripts/installer_dependances.sh)")
        # The driver is named: Selenium never looks for one on the network.
        service_pilote = Service(executable_path=pilote,
                                 log_path=os.path.join(dossier, "chromedriver.log"))
        navigateur = webdriver.Chrome(service=service_pilote, options=options)
        navigateur.execute_cdp_cmd("Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": telechargements})
        nav = navigateur

        def capture(nom):
            if a.captures:
                nav.save_screenshot(os.path.join(a.captures, nom))

        def sans_script_execute(ou):
            try:
                valeur = nav.execute_script("return window.__xss === undefined ? null : window.__xss;")
            except UnexpectedAlertPresentException:
                echec("une boîte d'alerte s'est ouverte sur " + ou)
            if valeur is not None:
                echec("un texte d'appareil a exécuté du script sur %s (%r)" % (ou, valeur))

        nav.get(base + "/bureau/")
        if not nav.current_url.endswith("/bureau/connexion"):
            echec("sans session, pas de renvoi vers la connexion : " + nav.current_url)
        nav.find_element(By.NAME, "nom").send_keys("agnes")
        nav.find_element(By.NAME, "mot_de_passe").send_keys(MOT_DE_PASSE)
        capture("bureau_connexion.png")
        nav.find_element(By.CSS_SELECTOR, "form.connexion button").click()
        if nav.find_element(By.TAG_NAME, "h1").text != "Clients":
            echec("la connexion n'ouvre pas la liste des clients : " + nav.page_source[:400])
        cookies = {c["name"]: c for c in nav.get_cookies()}
        session = cookies.get("nubro_bureau")
        if not session or not session["httpOnly"] or not session["secure"] or session.get("sameSite") != "Strict":
            echec("cookie de session sans HttpOnly, Secure ou SameSite=Strict : %r" % session)
        if nav.execute_script("return document.cookie").find("nubro_bureau") >= 0:
            echec("le cookie de session est lisible par un script")
        sans_script_execute("la liste des clients")
        if HOSTILE not in nav.find_element(By.TAG_NAME, "table").text:
            echec("le nom hostile n'est pas affiché tel quel dans la liste")
        capture("bureau_clients.png")

        nav.find_element(By.PARTIAL_LINK_TEXT, "Cabinet Martin").click()
        sans_script_execute("la page du client")
        capture("bureau_client.png")
        nav.find_element(By.PARTIAL_LINK_TEXT, "LaserJet").click()
        sans_script_execute("la page de la machine")
        nav.get(base + "/bureau/")
        nav.find_element(By.LINK_TEXT, "Atelier Dupont").click()
        nav.find_element(By.PARTIAL_LINK_TEXT, "bizhub").click()
        barres = nav.find_elements(By.CSS_SELECTOR, "svg.graphique rect.nb")
        if len(barres) < 12:
            echec("le graphique a %d barres N&B" % len(barres))
        hauteur = nav.execute_script("return document.querySelector('svg.graphique').getBoundingClientRect().height")
        if hauteur < 100:
            echec("le graphique n'est pas dessiné (hauteur %r)" % hauteur)
        capture("bureau_machine.png")

        # The billing page over the whole history, then its CSV through the page's own link.
        debut = (aujourd_hui - datetime.timedelta(days=3 + 30 * 13)).strftime("%Y-%m-%d")
        fin = aujourd_hui.strftime("%Y-%m-%d")
        nav.get(base + "/bureau/facturation")
        for nom, valeur in [("debut", debut), ("fin", fin)]:
            champ = nav.find_element(By.NAME, nom)
            nav.execute_script("arguments[0].value = arguments[1];", champ, valeur)
        nav.find_element(By.CSS_SELECTOR, "form.ligne button").click()
        sans_script_execute("la facturation")
        capture("bureau_facturation.png")
        nav.find_element(By.ID, "export-csv").click()
        fichier = None
        for _ in range(100):
            prets = [f for f in os.listdir(telechargements) if f.endswith(".csv")]
            if prets:
                fichier = os.path.join(telechargements, prets[0])
                break
            time.sleep(0.1)
        if not fichier:
            echec("aucun CSV téléchargé")
        octets = open(fichier, "rb").read()
        if not octets.startswith(b"\xef\xbb\xbf") or b"\r\n" not in octets:
            echec("CSV sans BOM ou sans CRLF")
        lignes = list(csv.reader(io.StringIO(octets[3:].decode("utf-8"), newline=""), delimiter=";"))
        entete, corps = lignes[0], [l for l in lignes[1:] if l]
        if entete[0] != "Client" or len(corps) != 2:
            echec("CSV inattendu : %r" % lignes[:3])
        for l in corps:
            serie = l[3]
            releves = attendu[serie]
            premier, dernier = releves[0], releves[-1]
            # Computed here from what was sent: pages only when the counter did not fall.
            pages_nb = dernier[1] - premier[1]
            attendu_nb = str(pages_nb) if pages_nb >= 0 else ""
            attendu_coul = "" if premier[2] is None else (
                str(dernier[2] - premier[2]) if dernier[2] >= premier[2] else "")
            if (l[7], l[8], l[9], l[12]) != (str(premier[1]), str(dernier[1]), attendu_nb, attendu_coul):
                echec("CSV : ligne %r, attendu N&B %s..%s = %r, couleur %r" % (l, premier[1], dernier[1], attendu_nb,
                                                                               attendu_coul))
        hostile = [l for l in corps if l[0].startswith("Cabinet")][0]
        if hostile[0] != "Cabinet Martin " + HOSTILE or hostile[12] != "":
            echec("CSV : nom hostile ou couleur inconnue mal rendus : %r" % hostile)

        nav.get(base + "/bureau/alertes")
        sans_script_execute("les alertes")
        texte = nav.find_element(By.TAG_NAME, "main").text
        if "Consommables bas (1)" not in texte or "Compteurs revenus en arrière (1)" not in texte:
            echec("alertes attendues absentes : " + texte[:600])
        capture("bureau_alertes.png")

        # Another origin on loopback posts a form to the desk: neither the cookie nor the token
        # goes with it, and nothing is created.
        class Piege(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                page = ("<!DOCTYPE html><html><body><form id=f method=post action='%s/bureau/clients'>"
                        "<input name=nom value=Intrus><input name=jeton value=x></form>"
                        "<script>document.getElementById('f').submit()</script></body></html>" % base).encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html")
                self.send_header("Content-Length", str(len(page)))
                self.end_headers()
                self.wfile.write(page)

            def log_message(self, *args):
                pass

        piege = http.server.HTTPServer(("127.0.0.2", port_libre("127.0.0.2")), Piege)
        threading.Thread(target=piege.serve_forever, daemon=True).start()
        nav.get("http://127.0.0.2:%d/" % piege.server_address[1])
        time.sleep(1.0)
        if "Intrus" in subprocess.run(prog + ["--lister-clients"], capture_output=True, text=True).stdout:
            echec("un formulaire d'un autre site a créé un client")
        journal.flush()
        if "POST /bureau/clients 403" not in open(os.path.join(dossier, "service.log")).read():
            echec("le formulaire de l'autre site n'a pas été refusé par le service (ou n'est pas parti)")

        # Sign-out ends the session: the desk sends back to the sign-in form.
        nav.get(base + "/bureau/")
        nav.find_element(By.CSS_SELECTOR, "form.sortie button").click()
        nav.get(base + "/bureau/facturation")
        if not nav.current_url.endswith("/bureau/connexion"):
            echec("après la déconnexion, la facturation reste ouverte")
        print("bureau dans Chromium : connexion, graphique, export CSV, textes hostiles et formulaire d'ailleurs vérifiés")
    finally:
        if navigateur:
            navigateur.quit()
        if piege:
            piege.shutdown()
        if service:
            service.terminate()
            service.wait(timeout=10)
        shutil.rmtree(dossier, ignore_errors=True)


if __name__ == "__main__":
    main()
