-- The desk: staff accounts (Argon2id strings), their sessions (hashes of the cookie only), the
-- failed sign-ins that the rate limit counts, and the alert thresholds staff may change.
CREATE TABLE comptes (
  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  nom TEXT NOT NULL UNIQUE,
  mot_de_passe TEXT NOT NULL,
  cree_le TEXT NOT NULL
);
CREATE TABLE sessions (
  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  compte_id BIGINT NOT NULL REFERENCES comptes (id),
  empreinte BYTEA NOT NULL UNIQUE,
  jeton_formulaires TEXT NOT NULL,
  cree_le TEXT NOT NULL,
  expire_le TEXT NOT NULL
);
CREATE INDEX sessions_compte ON sessions (compte_id);
CREATE TABLE tentatives_connexion (
  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  nom TEXT NOT NULL,
  adresse TEXT NOT NULL,
  le TEXT NOT NULL
);
CREATE INDEX tentatives_nom ON tentatives_connexion (nom, le);
CREATE INDEX tentatives_adresse ON tentatives_connexion (adresse, le);
CREATE TABLE seuils_alertes (
  cle TEXT PRIMARY KEY,
  valeur BIGINT NOT NULL
);
-- The customer list and the alerts look for each customer's latest documents and machines.
CREATE INDEX documents_client_recu ON documents (client_id, recu_le);
CREATE INDEX documents_client_releve ON documents (client_id, releve_le);
CREATE INDEX machines_client ON machines (client_id);
