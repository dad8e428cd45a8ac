-- Customers, their tokens (hashes only), the documents as received, and one row of meters per
-- machine and document. Times are texts 'YYYY-MM-DD HH:MM:SS' in both engines, so the same
-- queries sort and cut them.
CREATE TABLE clients (
  id INTEGER PRIMARY KEY,
  nom TEXT NOT NULL UNIQUE,
  cree_le TEXT NOT NULL
);
CREATE TABLE jetons (
  id INTEGER PRIMARY KEY,
  client_id INTEGER NOT NULL REFERENCES clients (id),
  empreinte BLOB NOT NULL UNIQUE,
  cree_le TEXT NOT NULL,
  revoque_le TEXT
);
CREATE INDEX jetons_client ON jetons (client_id);
CREATE TABLE documents (
  id INTEGER PRIMARY KEY,
  client_id INTEGER NOT NULL REFERENCES clients (id),
  identifiant TEXT NOT NULL,
  date_document TEXT NOT NULL,
  releve_le TEXT NOT NULL,
  recu_le TEXT NOT NULL,
  societe TEXT NOT NULL,
  pc TEXT NOT NULL,
  systeme TEXT NOT NULL,
  plage TEXT NOT NULL,
  version_programme TEXT NOT NULL,
  taille INTEGER NOT NULL,
  brut_zstd BLOB NOT NULL,
  UNIQUE (client_id, identifiant)
);
CREATE TABLE machines (
  id INTEGER PRIMARY KEY,
  client_id INTEGER NOT NULL REFERENCES clients (id),
  cle TEXT NOT NULL,
  marque TEXT,
  numero_serie TEXT,
  modele TEXT,
  ip TEXT NOT NULL,
  UNIQUE (client_id, cle)
);
CREATE TABLE releves (
  id INTEGER PRIMARY KEY,
  document_id INTEGER NOT NULL REFERENCES documents (id),
  machine_id INTEGER NOT NULL REFERENCES machines (id),
  releve_le TEXT NOT NULL,
  ip TEXT NOT NULL,
  nom_reseau TEXT,
  total INTEGER,
  noir_et_blanc INTEGER,
  couleur INTEGER,
  grand_format INTEGER,
  canon_recette TEXT,
  canon_noir_et_blanc INTEGER,
  canon_couleur INTEGER,
  constructeur TEXT,
  constructeur_total INTEGER,
  constructeur_noir_et_blanc INTEGER,
  constructeur_couleur INTEGER,
  constructeur_grand_format_noir_et_blanc INTEGER,
  constructeur_grand_format_couleur INTEGER,
  UNIQUE (document_id, machine_id)
);
CREATE INDEX releves_machine ON releves (machine_id, releve_le);
CREATE TABLE niveaux (
  releve_id INTEGER NOT NULL REFERENCES releves (id),
  genre TEXT NOT NULL,
  indice TEXT NOT NULL,
  description TEXT NOT NULL,
  couleur TEXT,
  pourcent INTEGER,
  niveau INTEGER,
  capacite INTEGER,
  note TEXT,
  PRIMARY KEY (releve_id, genre, indice)
);
