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
