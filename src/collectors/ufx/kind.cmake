tavrin_collector(ufx
  SOURCES ufx_kind.cpp t2sdk.cpp ufx_api.cpp ufx_client.cpp filter_ufx.cpp
  GUI gui/ufx_dialog.cpp
  LINK Qt5::Network)
