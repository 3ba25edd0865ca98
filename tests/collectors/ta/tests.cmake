# The TA kind's dialog, and tasks run by the program against the HTTPS stand-in,
# directly and through tinyproxy.
tavrin_collector_tests_apart(test_ta_dialog.cpp test_ta_console.cpp)
tavrin_dialog_test(ta)

add_executable(test_ta_console ${CMAKE_CURRENT_LIST_DIR}/test_ta_console.cpp)
target_link_libraries(test_ta_console PRIVATE tavrin_collectors_at_start tavrin_test_https GTest::gtest_main)
target_compile_definitions(test_ta_console PRIVATE TAVRIN_TEST_SOURCE_DIR="${CMAKE_CURRENT_SOURCE_DIR}"
                           TAVRIN_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/bin" TAVRIN_PROXY_PORT=${TAVRIN_PROXY_PORT}
                           TAVRIN_PROXY_LOG_DIR="${CMAKE_BINARY_DIR}/test-tinyproxy")
add_dependencies(test_ta_console Tavrin)
gtest_discover_tests(test_ta_console DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                     PROPERTIES FIXTURES_REQUIRED tinyproxy RESOURCE_LOCK "tinyproxy;tavrin_processes")
