tavrin_collector(ufx SOURCES ufx_kind.cpp)
