-- Tables of the shared database, as the program reads and writes them.
-- All text is latin5 (ISO 8859-9), the Turkish Latin alphabet.

CREATE TABLE IF NOT EXISTS radiolist (
  Id    INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  Kanal VARCHAR(255) NOT NULL,
  url   VARCHAR(255) NOT NULL,
  aktif SMALLINT NOT NULL DEFAULT 1
) ENGINE=InnoDB DEFAULT CHARSET=latin5 COLLATE=latin5_turkish_ci;

-- One row per signed-up listener; FavList holds the favourites file's text
-- (each line followed by CR LF, line 0 the e-mail address).
CREATE TABLE IF NOT EXISTS radiouser (
  Id        INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  AdSoyad   VARCHAR(255) NOT NULL DEFAULT '',
  MailAdres VARCHAR(255) NOT NULL DEFAULT '',
  FavList   LONGTEXT,
  KayitTarihi TIMESTAMP NOT NULL DEFAULT CURRENT_TIMESTAMP,
  KEY MailAdres (MailAdres)
) ENGINE=InnoDB DEFAULT CHARSET=latin5 COLLATE=latin5_turkish_ci;

CREATE TABLE IF NOT EXISTS apps (
  id      INT NOT NULL AUTO_INCREMENT PRIMARY KEY,
  APPNAME VARCHAR(64) NOT NULL
) ENGINE=InnoDB DEFAULT CHARSET=latin5 COLLATE=latin5_turkish_ci;

-- Release records: one per application and company title.
CREATE TABLE IF NOT EXISTS app_licenses (
  appid      INT NOT NULL,
  FirmaUnvan VARCHAR(128) NOT NULL,
  AppVersion DOUBLE NOT NULL DEFAULT 0,
  appurl     VARCHAR(255) NOT NULL DEFAULT '',
  PRIMARY KEY (appid, FirmaUnvan)
) ENGINE=InnoDB DEFAULT CHARSET=latin5 COLLATE=latin5_turkish_ci;

-- The listener procedures. The program's login reads and changes listener
-- rows only through these: each runs with its definer's rights and touches
-- only the rows of the address it is given, so that login needs no right on
-- radiouser itself and cannot list the listeners. Each does exactly what the
-- statement of the same use does (store/Statements.h: the same rows matched
-- under the column's collation, the same effects, latin5 text), and the
-- program sends those statements instead where the procedures are missing.
-- Their definer must keep SELECT, INSERT and UPDATE on radiouser.
-- scripts/migrate-db.sh adds them, and the grants, to an existing database.
DROP PROCEDURE IF EXISTS radiouser_find;
CREATE PROCEDURE radiouser_find(IN p_mail TEXT CHARACTER SET latin5)
  SQL SECURITY DEFINER READS SQL DATA
  SELECT AdSoyad, MailAdres, FavList FROM radiouser WHERE MailAdres = p_mail;

DROP PROCEDURE IF EXISTS radiouser_add;
CREATE PROCEDURE radiouser_add(IN p_name TEXT CHARACTER SET latin5, IN p_mail TEXT CHARACTER SET latin5,
                               IN p_favourites LONGTEXT CHARACTER SET latin5)
  SQL SECURITY DEFINER MODIFIES SQL DATA
  INSERT INTO radiouser (AdSoyad, MailAdres, FavList) VALUES (p_name, p_mail, p_favourites);

-- The found row, identified by the values it was read with.
DROP PROCEDURE IF EXISTS radiouser_update;
CREATE PROCEDURE radiouser_update(IN p_name TEXT CHARACTER SET latin5, IN p_mail TEXT CHARACTER SET latin5,
                                  IN p_favourites LONGTEXT CHARACTER SET latin5,
                                  IN p_old_mail TEXT CHARACTER SET latin5, IN p_old_name TEXT CHARACTER SET latin5,
                                  IN p_old_favourites LONGTEXT CHARACTER SET latin5)
  SQL SECURITY DEFINER MODIFIES SQL DATA
  UPDATE radiouser SET AdSoyad = p_name, MailAdres = p_mail, FavList = p_favourites
  WHERE BINARY MailAdres <=> BINARY p_old_mail AND BINARY AdSoyad <=> BINARY p_old_name
    AND BINARY FavList <=> BINARY p_old_favourites LIMIT 1;

DROP PROCEDURE IF EXISTS radiouser_upload_favourites;
CREATE PROCEDURE radiouser_upload_favourites(IN p_favourites LONGTEXT CHARACTER SET latin5,
                                             IN p_mail TEXT CHARACTER SET latin5)
  SQL SECURITY DEFINER MODIFIES SQL DATA
  UPDATE radiouser SET FavList = p_favourites WHERE MailAdres = p_mail;
