-- The contacts provider's tables as the Bluetooth vCard store sees them. On the phone the
-- view_v1_* names are views over the provider's own tables; here they are plain tables with
-- the columns the store reads and writes. Names collate with LOCALIZED, so a connection
-- needs register_localized_collators before it compares them.
CREATE TABLE android_metadata (locale TEXT);
INSERT INTO android_metadata VALUES ('en_US');

-- This file is laid after the table sets of contacts_people.sql and contacts_details.sql:
-- view_v1_* (the contacts), sim_* (the SIM card's phone book: people and phones only) and
-- myprofile_* (the owner's own card). The SIM set's trigger:
CREATE TRIGGER sim_people_deleted AFTER DELETE ON sim_people BEGIN
  DELETE FROM sim_phones WHERE person = OLD._id;
END;

