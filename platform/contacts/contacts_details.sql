-- A set's contact methods, organisations and photos, and the trigger that removes them
-- with their person (@SET@: view_v1, myprofile).
CREATE TABLE @SET@_contact_methods (
  _id INTEGER PRIMARY KEY AUTOINCREMENT,
  person INTEGER NOT NULL,
  kind INTEGER NOT NULL,
  data TEXT,
  type INTEGER NOT NULL,
  label TEXT,
  isprimary INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE @SET@_organizations (
  _id INTEGER PRIMARY KEY AUTOINCREMENT,
  company TEXT,
  title TEXT,
  isprimary INTEGER NOT NULL DEFAULT 0,
  type INTEGER NOT NULL,
  person INTEGER NOT NULL,
  label TEXT
);
CREATE TABLE @SET@_photos (
  _id INTEGER PRIMARY KEY AUTOINCREMENT,
  data BLOB,
  person INTEGER NOT NULL
);
-- A person's rows go with the person.
CREATE TRIGGER @SET@_people_deleted AFTER DELETE ON @SET@_people BEGIN
  DELETE FROM @SET@_phones WHERE person = OLD._id;
  DELETE FROM @SET@_contact_methods WHERE person = OLD._id;
  DELETE FROM @SET@_organizations WHERE person = OLD._id;
  DELETE FROM @SET@_photos WHERE person = OLD._id;
END;

