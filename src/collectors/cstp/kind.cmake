tavrin_collector(cstp
  SOURCES cstp_kind.cpp filter_cstp.cpp
  GUI gui/cstp_dialog.cpp
  LINK tavrin_formats)
