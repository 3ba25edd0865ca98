tavrin_collector(mail
  SOURCES mail_kind.cpp mail_plugin.cpp)
