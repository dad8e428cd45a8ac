#pragma once
// What each system's TLS library and proxy authentication add to an upload (envoi_windows.cpp,
// envoi_posix.cpp; CMake picks one). For envoi.cpp only.
namespace releve::envoi::systeme {

// The proxy authentication methods done with the logged-in user's own credentials, beyond the
// Basic every system offers: none outside Windows.
unsigned long methodes_proxy_session();
// libcurl's CURLOPT_SSL_OPTIONS for an upload, trusting our own roots (`racines_propres`) or
// else the system's store.
long options_tls(bool racines_propres);

}  // namespace releve::envoi::systeme
