-- A set's people and phones (@SET@: view_v1, sim, myprofile).
CREATE TABLE @SET@_people (
  _id INTEGER PRIMARY KEY AUTOINCREMENT,
  name TEXT COLLATE LOCALIZED,
  notes TEXT,
  primary_phone INTEGER,
  primary_email INTEGER
);
CREATE TABLE @SET@_phones (
  _id INTEGER PRIMARY KEY AUTOINCREMENT,
  person INTEGER NOT NULL,
  type INTEGER NOT NULL,
  number TEXT,
  number_key TEXT,
  label TEXT,
  isprimary INTEGER NOT NULL DEFAULT 0
);
