tavrin_collector(db
  SOURCES db_kind.cpp db_client.cpp filter_db.cpp mysql_connection.cpp oracle_connection.cpp
  GUI gui/db_dialog.cpp gui/db_template_delegate.cpp
  ICONS gui/db_task.png gui/db_task@2x.png
  LINK tavrin_formats)
# the MySQL client (MariaDB Connector/C and the TLS libraries beneath it), loaded when a task
# first connects
tavrin_module(tavrin_mysql tavrin-mysql SOURCES ${CMAKE_CURRENT_LIST_DIR}/mysql_module.cpp LINK PkgConfig::MARIADB tavrin_util)
tavrin_uses_module(tavrin_collector_db tavrin_mysql TAVRIN_MYSQL_MODULE)
