tavrin_collector(mail
  SOURCES mail_kind.cpp mail_plugin.cpp mail_message.cpp condition_mail.cpp mail_store.cpp archive_extract.cpp
          filter_mail.cpp
  LINK PkgConfig::GMIME PkgConfig::YTNEF PkgConfig::ARCHIVE OpenSSL::Crypto)
