tavrin_collector(eqd SOURCES eqd_kind.cpp)
