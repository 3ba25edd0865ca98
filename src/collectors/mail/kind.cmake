tavrin_collector(mail
  SOURCES mail_kind.cpp mail_plugin.cpp mail_message.cpp condition_mail.cpp mail_store.cpp archive_extract.cpp
          filter_mail.cpp mail_client.cpp line_connection.cpp mail_client_pop3.cpp mail_client_imap.cpp
          mail_client_lotus.cpp ntlm.cpp ews_service.cpp mail_client_exchange.cpp
  GUI gui/mail_dialog.cpp
  ICONS gui/email_task.png gui/email_task@2x.png
  LINK PkgConfig::GMIME PkgConfig::YTNEF PkgConfig::ARCHIVE OpenSSL::Crypto tavrin_net)
