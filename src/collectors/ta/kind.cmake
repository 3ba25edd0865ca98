tavrin_collector(ta
  SOURCES ta_kind.cpp ta_client.cpp filter_ta.cpp
  GUI gui/ta_dialog.cpp
  LINK tavrin_net)
