# The UFX kind's dialog, and a task run by the program in console mode against the stand-in
# platform; the common program runs the stand-in too.
tavrin_collector_tests_apart(test_ufx_dialog.cpp test_ufx_console.cpp)
tavrin_collector_tests_need(LINK Qt5::Network DEPENDS ufx-standin)
tavrin_dialog_test(ufx)

tavrin_test(test_ufx_console LOCK tavrin_processes ${CMAKE_CURRENT_LIST_DIR}/test_ufx_console.cpp)
target_link_libraries(test_ufx_console PRIVATE tavrin_collectors_at_start Qt5::Network)
target_compile_definitions(test_ufx_console PRIVATE TAVRIN_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}")
add_dependencies(test_ufx_console Tavrin ufx-standin)
