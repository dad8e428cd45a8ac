-- Customers, their tokens (hashes only), the documents as received, and one row of meters per
-- machine and document. Times are texts 'YYYY-MM-DD HH:MM:SS' in both engines, so the same
-- queries sort and cut them.
CREATE TABLE clients (
  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  nom TEXT NOT NULL UNIQUE,
  cree_le TEXT NOT NULL
);
CREATE TABLE jetons (
  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  client_id BIGINT NOT NULL REFERENCES clients (id),
  empreinte BYTEA NOT NULL UNIQUE,
  cree_le TEXT NOT NULL,
  revoque_le TEXT
);
CREATE INDEX jetons_client ON jetons (client_id);
CREATE TABLE documents (
  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  client_id BIGINT NOT NULL REFERENCES clients (id),
  identifiant TEXT NOT NULL,
  date_document TEXT NOT NULL,
  releve_le TEXT NOT NULL,
  recu_le TEXT NOT NULL,
  societe TEXT NOT NULL,
  pc TEXT NOT NULL,
  systeme TEXT NOT NULL,
  plage TEXT NOT NULL,
  version_programme TEXT NOT NULL,
  taille BIGINT NOT NULL,
  brut_zstd BYTEA NOT NULL,
  UNIQUE (client_id, identifiant)
);
CREATE TABLE machines (
  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  client_id BIGINT NOT NULL REFERENCES clients (id),
  cle TEXT NOT NULL,
  marque TEXT,
  numero_serie TEXT,
  modele TEXT,
  ip TEXT NOT NULL,
  UNIQUE (client_id, cle)
);
CREATE TABLE releves (
  id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  document_id BIGINT NOT NULL REFERENCES documents (id),
  machine_id BIGINT NOT NULL REFERENCES machines (id),
  releve_le TEXT NOT NULL,
  ip TEXT NOT NULL,
  nom_reseau TEXT,
  total BIGINT,
  noir_et_blanc BIGINT,
  couleur BIGINT,
  grand_format BIGINT,
  canon_recette TEXT,
  canon_noir_et_blanc BIGINT,
  canon_couleur BIGINT,
  constructeur TEXT,
  constructeur_total BIGINT,
  constructeur_noir_et_blanc BIGINT,
  constructeur_couleur BIGINT,
  constructeur_grand_format_noir_et_blanc BIGINT,
  constructeur_grand_format_couleur BIGINT,
  UNIQUE (document_id, machine_id)
);
CREATE INDEX releves_machine ON releves (machine_id, releve_le);
CREATE TABLE niveaux (
  releve_id BIGINT NOT NULL REFERENCES releves (id),
  genre TEXT NOT NULL,
  indice TEXT NOT NULL,
  description TEXT NOT NULL,
  couleur TEXT,
  pourcent BIGINT,
  niveau BIGINT,
  capacite BIGINT,
  note TEXT,
  PRIMARY KEY (releve_id, genre, indice)
);
