/*
 * Runs libmicrohttpd and passes each request to the route table, with time, size and header limits
 * of its own on top of the library's. The library calls acces several times per request: once when
 * the headers are in, once per body chunk, and once when the body is complete. Each request's
 * state lives in an EnCours reached through the library's per-request pointer and freed in
 * termine_c. A watcher thread shares en_attente with the connection callbacks under one mutex and
 * shuts connections too slow to send their headers.
 */
#include "http/serveur.hpp"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "journal.hpp"

namespace nubro::http {

namespace {

using Horloge = std::chrono::steady_clock;

// One request in progress, from its first header to the answer.
struct EnCours {
    Requete requete;
    const Route* route = nullptr;
    // Start of the request, taken on the first call to acces; the body time limit and the logged
    // duration count from here.
    Horloge::time_point debut = Horloge::now();
    // Once set, the answer has been queued, and later calls only count or discard body bytes.
    std::optional<Reponse> reponse;   // decided before the whole body was read
    // Set by a declared Content-Length or by the body growing past the route's corps_max; the body
    // read so far is then dropped.
    bool trop_gros = false;
    // Body bytes received, still counted after the body is dropped; logged, and used to cut a body
    // that does not end.
    std::size_t recus = 0;
};

std::string minuscules_ascii(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

MHD_Result sur_valeur(void* cls, MHD_ValueKind kind, const char* cle, const char* valeur) {
    auto* r = static_cast<Requete*>(cls);
    if (!cle) return MHD_YES;
    if (kind == MHD_HEADER_KIND) {
        // Names are lowered so Requete::entete finds them whatever case the client used.
        auto& v = r->entetes[minuscules_ascii(cle)];
        // A repeated header is joined as HTTP allows; Authorization twice then fails the check.
        if (!v.empty()) v += ", ";
        v += valeur ? valeur : "";
    } else if (kind == MHD_GET_ARGUMENT_KIND) {
        // emplace keeps the first value of a repeated query parameter.
        r->parametres.emplace(cle, valeur ? valeur : "");
    }
    return MHD_YES;
}

std::string adresse_de(MHD_Connection* c) {
    const auto* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    // Only IPv4 peers get an address; an IPv6 peer or a failed lookup logs as "?".
    if (!info || !info->client_addr || info->client_addr->sa_family != AF_INET) return "?";
    char tampon[INET_ADDRSTRLEN] = {};
    const auto* a = reinterpret_cast<const sockaddr_in*>(info->client_addr);
    inet_ntop(AF_INET, &a->sin_addr, tampon, sizeof tampon);
    return tampon;
}

void journal_mhd(void*, const char* format, va_list ap) {
    char tampon[512];
    // vsnprintf cuts a longer message to 511 bytes plus the terminator.
    std::vsnprintf(tampon, sizeof tampon, format, ap);
    std::string ligne = tampon;
    while (!ligne.empty() && (ligne.back() == '\n' || ligne.back() == '\r')) ligne.pop_back();
    // Trailing line ends are stripped so each library message makes one journal line.
    journal("http : " + texte_client(ligne, 300));
}

}  // namespace

struct ServeurHttp::Etat {
    // Held by reference: the Routeur must outlive the server.
    const Routeur& routeur;
    ReglagesServeur reglages;
    // Null until MHD_start_daemon succeeds; the destructor stops the daemon only when this is set.
    MHD_Daemon* demon = nullptr;

    // The connections still waiting for their request line and headers (one request per
    // connection), with when they opened. The library cuts only idle ones; these are cut at a fixed time by a watch of our own,
    // which shuts their socket down (the library then closes it, and says so before it does,
    // under the same lock: a socket number is never shut once it may belong to another).
    struct EnAttente {
        // The descriptor the library reported at connection start; it is only ever shut down here,
        // never closed.
        int socket;
        Horloge::time_point depuis;
        std::string adresse;
    };
    // Guards en_attente and arret, which the watcher thread and the library's threads both use.
    std::mutex verrou;
    std::condition_variable reveil;
    bool arret = false;
    // Keyed by the library's connection handle; an entry leaves on the first acces call, on close,
    // or when the watcher cuts it.
    std::unordered_map<MHD_Connection*, EnAttente> en_attente;
    std::thread veille;

    Etat(const Routeur& r, ReglagesServeur g) : routeur(r), reglages(std::move(g)) {}

    // Runs from the library's connection-started notification, before any of the request has been
    // read.
    void attendre_entetes(MHD_Connection* c) {
        const auto* info = MHD_get_connection_info(c, MHD_CONNECTION_INFO_CONNECTION_FD);
        if (!info) return;
        auto adresse = adresse_de(c);
        std::lock_guard v(verrou);
        // The peer's address is looked up before the lock is taken, so the lock covers only the
        // insertion.
        en_attente[c] = EnAttente{info->connect_fd, Horloge::now(), std::move(adresse)};
    }
    void entetes_recus(MHD_Connection* c) {
        std::lock_guard v(verrou);
        en_attente.erase(c);
    }
    void veiller() {
        std::unique_lock v(verrou);
        while (!arret) {
            // Wakes at least every 250 ms, so a connection is cut at most about a quarter second
            // after its limit; the destructor's notify wakes it at once.
            reveil.wait_for(v, std::chrono::milliseconds(250));
            // With the default 30 s, a connection opened at t = 0 and still waiting is shut at the
            // first wake after t = 30 s.
            const auto limite = Horloge::now() - reglages.duree_entetes_max;
            for (auto i = en_attente.begin(); i != en_attente.end();) {
                if (i->second.depuis < limite) {
                    ::shutdown(i->second.socket, SHUT_RDWR);
                    journal(i->second.adresse + " coupé : en-têtes trop lents");
                    // Erasing the entry means the later close notification finds nothing, and the
                    // same number is not shut a second time.
                    i = en_attente.erase(i);
                } else {
                    ++i;
                }
            }
        }
    }

    MHD_Result repondre(MHD_Connection* c, EnCours& e, const Reponse& rep) {
        // MHD_RESPMEM_MUST_COPY makes the library copy the body, so rep may go once this returns;
        // the const_cast only fits the C signature.
        MHD_Response* m = MHD_create_response_from_buffer(rep.corps.size(), const_cast<char*>(rep.corps.data()),
                                                          MHD_RESPMEM_MUST_COPY);
        if (!m) return MHD_NO;
        MHD_add_response_header(m, "Content-Type", rep.type.c_str());
        MHD_add_response_header(m, "X-Content-Type-Options", "nosniff");
        MHD_add_response_header(m, "Cache-Control", "no-store");
        // One request per connection: the headers' time limit then holds for every request.
        MHD_add_response_header(m, "Connection", "close");
        for (const auto& [nom, valeur] : rep.entetes) MHD_add_response_header(m, nom.c_str(), valeur.c_str());
        const MHD_Result r = MHD_queue_response(c, static_cast<unsigned>(rep.statut), m);
        // Queuing gives the library its own reference to the response, so this one is released at
        // once.
        MHD_destroy_response(m);
        // The duration runs from the first acces call, not from when the connection opened, so
        // time spent sending headers is not in it.
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Horloge::now() - e.debut).count();
        journal(e.requete.adresse_distante + " " + texte_client(e.requete.methode, 16) + " " +
                texte_client(e.requete.chemin, 120) + " " + std::to_string(rep.statut) + " " +
                std::to_string(e.recus) + " octets " + std::to_string(ms) + " ms");
        return r;
    }

    MHD_Result acces(MHD_Connection* c, const char* url, const char* methode, const char* donnees, std::size_t* taille,
                     void** persistant) {
        // *persistant is null only on the first call for a request; the EnCours created here is
        // freed by termine_c when the request ends.
        auto* e = static_cast<EnCours*>(*persistant);
        if (!e) {
            // The headers are complete, so the watcher stops timing this connection.
            entetes_recus(c);
            e = new EnCours;
            *persistant = e;
            e->requete.methode = methode ? methode : "";
            e->requete.chemin = url ? url : "";
            e->requete.adresse_distante = adresse_de(c);
            // Headers and query arguments are gathered in one pass, with the Requete as
            // sur_valeur's closure.
            MHD_get_connection_values(c, static_cast<MHD_ValueKind>(MHD_HEADER_KIND | MHD_GET_ARGUMENT_KIND), &sur_valeur,
                                      &e->requete);
            bool autre = false;
            e->route = routeur.trouver(e->requete.methode, e->requete.chemin, &autre);
            if (!e->route) {
                e->reponse = autre ? Reponse::texte(405, "méthode non acceptée") : Reponse::texte(404, "adresse inconnue");
            } else if (const auto longueur = e->requete.entete("content-length")) {
                // Said up front: refused before a byte of it is read.
                char* fin = nullptr;
                // The whole value must be parsed for the check to apply: "70000" against the
                // default 65536 marks the request too big, while "70000 " is left to the running
                // count below.
                const unsigned long long n = std::strtoull(longueur->c_str(), &fin, 10);
                if (fin && *fin == '\0' && n > e->route->corps_max) e->trop_gros = true;
            }
            // A 404 or 405 takes precedence over 413, and avant_corps is never called for a
            // request already refused.
            if (!e->reponse && e->trop_gros)
                e->reponse = Reponse::texte(413, "document trop volumineux (plus de " +
                                                     std::to_string(e->route->corps_max) + " octets)");
            if (!e->reponse && e->route->avant_corps) {
                // A throwing avant_corps becomes a 500 instead of escaping into the library's C
                // callback.
                try {
                    e->reponse = e->route->avant_corps(e->requete);
                } catch (const std::exception& ex) {
                    journal(std::string("erreur avant le corps : ") + texte_client(ex.what(), 300));
                    e->reponse = Reponse::texte(500, "erreur interne du service");
                }
            }
            // An answer queued here goes out without waiting for the body; body chunks that still
            // arrive are counted and discarded below.
            if (e->reponse) return repondre(c, *e, *e->reponse);
            // Returning MHD_YES with nothing queued lets the library go on to read the body.
            return MHD_YES;
        }
        if (*taille > 0) {
            // Checked only as chunks arrive, so a client that goes silent is left to the library's
            // inactivity timeout; MHD_NO closes the connection.
            if (Horloge::now() - e->debut > reglages.duree_corps_max) {
                journal(e->requete.adresse_distante + " coupé : corps trop lent");
                return MHD_NO;
            }
            e->recus += *taille;
            // Bytes are kept only while no answer is decided and the body is within limits.
            // Otherwise they are discarded until 4 × corps_max + 1 MiB, 1 310 720 bytes with the
            // default 64 KiB, after which the connection is cut.
            if (!e->reponse && !e->trop_gros) {
                // Crossing corps_max drops what was gathered and frees its memory; the 413 is sent
                // on the final call.
                if (e->requete.corps.size() + *taille > e->route->corps_max) {
                    e->trop_gros = true;
                    e->requete.corps.clear();
                    e->requete.corps.shrink_to_fit();
                } else {
                    e->requete.corps.append(donnees, *taille);
                }
            } else if (e->recus > 4 * e->route->corps_max + 1024 * 1024) {
                return MHD_NO;  // a body without a length that will not end: cut
            }
            *taille = 0;
            // Setting *taille to 0 just above tells the library the chunk was consumed.
            return MHD_YES;
        }
        // The final call also comes for a request answered early; nothing more is queued then.
        if (e->reponse) return MHD_YES;  // already queued
        Reponse rep;
        if (e->trop_gros) {
            rep = Reponse::texte(413, "document trop volumineux (plus de " + std::to_string(e->route->corps_max) + " octets)");
        } else {
            try {
                // The handler runs only here, once the whole body is in.
                rep = e->route->gestionnaire(e->requete);
            } catch (const std::exception& ex) {
                journal(std::string("erreur : ") + texte_client(ex.what(), 300));
                rep = Reponse::texte(500, "erreur interne du service");
            }
        }
        e->reponse = rep;
        return repondre(c, *e, rep);
    }
};

namespace {

MHD_Result acces_c(void* cls, MHD_Connection* c, const char* url, const char* methode, const char*, const char* donnees,
                   std::size_t* taille, void** persistant) {
    // cls is the Etat handed to MHD_start_daemon.
    return static_cast<ServeurHttp::Etat*>(cls)->acces(c, url, methode, donnees, taille, persistant);
}

void termine_c(void*, MHD_Connection*, void** persistant, MHD_RequestTerminationCode) {
    // Runs once per request that reached acces; delete on a null pointer does nothing if no
    // EnCours was made.
    delete static_cast<EnCours*>(*persistant);
    *persistant = nullptr;
}

void connexion_c(void* cls, MHD_Connection* c, void**, MHD_ConnectionNotificationCode code) {
    auto* etat = static_cast<ServeurHttp::Etat*>(cls);
    // Any notification other than the started one is the close one.
    if (code == MHD_CONNECTION_NOTIFY_STARTED)
        etat->attendre_entetes(c);
    else
        etat->entetes_recus(c);  // closed: its socket number is no longer ours to shut
}

}  // namespace

ServeurHttp::ServeurHttp(const Routeur& routeur, ReglagesServeur reglages)
    : etat_(std::make_unique<Etat>(routeur, std::move(reglages))) {
    auto& g = etat_->reglages;
    sockaddr_in adresse{};
    adresse.sin_family = AF_INET;
    // htons gives the port in network byte order; port 0 lets the system pick one, readable
    // afterwards through port().
    adresse.sin_port = htons(g.port);
    // Only dotted IPv4 is accepted, so a host name or IPv6 text throws here.
    if (inet_pton(AF_INET, g.adresse.c_str(), &adresse.sin_addr) != 1)
        throw ErreurServeur("adresse d'écoute invalide : " + texte_client(g.adresse));
    // HTTPS only when both the certificate and the key are given; one alone gives plain HTTP.
    const bool tls = g.certificat_pem && g.cle_pem;
    if (tls && MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES)
        throw ErreurServeur("cette libmicrohttpd ne sait pas servir HTTPS");

    unsigned drapeaux = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG;
    // epoll is used where the library offers it, otherwise its default polling.
    if (MHD_is_feature_supported(MHD_FEATURE_EPOLL) == MHD_YES) drapeaux |= MHD_USE_EPOLL;
    if (tls) drapeaux |= MHD_USE_TLS;

    std::vector<MHD_OptionItem> options = {
        // First, so that the library's own complaints about what follows come here too.
        {MHD_OPTION_EXTERNAL_LOGGER, reinterpret_cast<intptr_t>(&journal_mhd), nullptr},
        {MHD_OPTION_SOCK_ADDR, 0, &adresse},
        {MHD_OPTION_CONNECTION_LIMIT, static_cast<intptr_t>(g.connexions_max), nullptr},
        {MHD_OPTION_CONNECTION_TIMEOUT, static_cast<intptr_t>(g.inactivite.count()), nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, static_cast<intptr_t>(g.memoire_connexion), nullptr},
        {MHD_OPTION_NOTIFY_COMPLETED, reinterpret_cast<intptr_t>(&termine_c), nullptr},
        {MHD_OPTION_NOTIFY_CONNECTION, reinterpret_cast<intptr_t>(&connexion_c), etat_.get()},
        // Requests that bend HTTP are refused rather than guessed at.
        {MHD_OPTION_STRICT_FOR_CLIENT, 1, nullptr},
    };
    // A pool is asked for only with more than one thread; with one, the internal polling thread
    // serves every connection.
    if (g.fils > 1) options.push_back({MHD_OPTION_THREAD_POOL_SIZE, static_cast<intptr_t>(g.fils), nullptr});
    if (g.connexions_par_adresse > 0)
        options.push_back({MHD_OPTION_PER_IP_CONNECTION_LIMIT, static_cast<intptr_t>(g.connexions_par_adresse), nullptr});
    if (tls) {
        // The PEM texts stay in etat_->reglages for the daemon's whole life.
        options.push_back({MHD_OPTION_HTTPS_MEM_CERT, 0, const_cast<char*>(g.certificat_pem->c_str())});
        options.push_back({MHD_OPTION_HTTPS_MEM_KEY, 0, const_cast<char*>(g.cle_pem->c_str())});
        // The priority string allows only TLS 1.2 and 1.3.
        options.push_back({MHD_OPTION_HTTPS_PRIORITIES, 0, const_cast<char*>("NORMAL:-VERS-ALL:+VERS-TLS1.3:+VERS-TLS1.2")});
    }
    options.push_back({MHD_OPTION_END, 0, nullptr});

    etat_->demon = MHD_start_daemon(drapeaux, 0, nullptr, nullptr, &acces_c, etat_.get(), MHD_OPTION_ARRAY,
                                    options.data(), MHD_OPTION_END);
    // The watcher starts only once the daemon is up, so when the constructor throws no joinable
    // thread is destroyed with etat_, which would end the program.
    if (etat_->demon) etat_->veille = std::thread([e = etat_.get()] { e->veiller(); });
    if (!etat_->demon)
        throw ErreurServeur("impossible d'écouter sur " + g.adresse + ":" + std::to_string(g.port) +
                            (tls ? " (adresse occupée, ou certificat et clé qui ne vont pas ensemble)" : " (adresse occupée ?)"));
}

ServeurHttp::~ServeurHttp() {
    if (!etat_) return;
    if (etat_->veille.joinable()) {
        {
            std::lock_guard v(etat_->verrou);
            // arret is set under the lock so the watcher cannot miss it between its check and its
            // wait.
            etat_->arret = true;
        }
        etat_->reveil.notify_all();
        // The watcher is joined before the daemon stops, so it no longer shuts sockets while the
        // library closes its connections.
        etat_->veille.join();
    }
    if (etat_->demon) MHD_stop_daemon(etat_->demon);
}

std::uint16_t ServeurHttp::port() const {
    // The port actually bound, which differs from reglages.port when 0 was asked; 0 when the
    // library cannot tell.
    const auto* info = MHD_get_daemon_info(etat_->demon, MHD_DAEMON_INFO_BIND_PORT);
    return info ? info->port : 0;
}

bool ServeurHttp::https() const { return etat_->reglages.certificat_pem.has_value(); }

}  // namespace nubro::http
