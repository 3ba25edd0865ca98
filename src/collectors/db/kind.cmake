tavrin_collector(db
  SOURCES db_kind.cpp db_client.cpp filter_db.cpp mysql_connection.cpp oracle_connection.cpp
  GUI gui/db_dialog.cpp gui/db_template_delegate.cpp
  LINK tavrin_formats PkgConfig::MARIADB Qt5::Core)
