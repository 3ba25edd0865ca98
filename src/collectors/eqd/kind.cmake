tavrin_collector(eqd
  SOURCES eqd_kind.cpp eqd_client.cpp filter_eqd.cpp
  LINK tavrin_model_net)
