tavrin_collector(eqd
  SOURCES eqd_kind.cpp eqd_client.cpp filter_eqd.cpp
  GUI gui/eqd_dialog.cpp
  LINK tavrin_net)
