# The program's version and description, in one place: the build, the about dialog and the
# Windows version resource take them from here.
set(TAVRIN_VERSION 0.1.0)
set(TAVRIN_DESCRIPTION "Tavrin")
