tavrin_collector(ta SOURCES ta_kind.cpp)
