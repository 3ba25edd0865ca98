# The database kind against the real MariaDB, run by the program.
tavrin_collector_tests_apart(test_db_server.cpp)
add_executable(test_db_server ${CMAKE_CURRENT_LIST_DIR}/test_db_server.cpp)
target_link_libraries(test_db_server PRIVATE tavrin_test_support tavrin_collectors_at_start GTest::gtest_main)
target_compile_definitions(test_db_server PRIVATE TAVRIN_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
                           TAVRIN_MYSQL_PORT=${TAVRIN_MYSQL_PORT})
add_dependencies(test_db_server Tavrin)
gtest_discover_tests(test_db_server DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES FIXTURES_REQUIRED mariadb RESOURCE_LOCK tavrin_processes)
