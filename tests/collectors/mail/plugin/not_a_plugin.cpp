// A shared library that exports no mail-store factory.
extern "C" int tavrin_unrelated_symbol() { return 42; }
