# The mail kind's programs of their own: against the real Dovecot, against the EWS stand-in,
# and the dialog; the common program loads the example plug-in and one without the factory.
tavrin_collector_tests_apart(test_mail_server.cpp test_exchange_server.cpp test_mail_dialog.cpp)
tavrin_collector_tests_need(LINK PkgConfig::ARCHIVE DEPENDS example_mail_store_plugin test_not_a_plugin)

# A library without the mail-store factory, for the plug-in loader tests (the example plug-in
# of examples/mail_plugin is the one with it).
add_library(test_not_a_plugin MODULE ${CMAKE_CURRENT_LIST_DIR}/plugin/not_a_plugin.cpp)

add_executable(test_mail_server ${CMAKE_CURRENT_LIST_DIR}/test_mail_server.cpp)
target_link_libraries(test_mail_server PRIVATE tavrin_test_support tavrin_collectors_at_start GTest::gtest_main)
target_compile_definitions(test_mail_server PRIVATE TAVRIN_MAIL_ADDRESS="${TAVRIN_MAIL_ADDRESS}"
                           TAVRIN_DOVECOT_DIR="${CMAKE_BINARY_DIR}/test-dovecot")
gtest_discover_tests(test_mail_server DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES PROPERTIES FIXTURES_REQUIRED dovecot LABELS clock)

# The Exchange client against the EWS stand-in on the HTTPS port of a loopback address of its own
set(TAVRIN_EWS_ADDRESS 127.0.0.41)
add_executable(test_exchange_server ${CMAKE_CURRENT_LIST_DIR}/test_exchange_server.cpp ${CMAKE_CURRENT_LIST_DIR}/ews_standin.cpp)
target_link_libraries(test_exchange_server PRIVATE tavrin_test_support tavrin_collectors_at_start Qt5::Network GTest::gtest_main)
target_compile_definitions(test_exchange_server PRIVATE TAVRIN_EWS_ADDRESS="${TAVRIN_EWS_ADDRESS}"
                           TAVRIN_TEST_BIN_DIR="${CMAKE_BINARY_DIR}/bin")
add_dependencies(test_exchange_server Tavrin)
gtest_discover_tests(test_exchange_server DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                     PROPERTIES RESOURCE_LOCK "ews_standin;tavrin_processes" LABELS clock)

tavrin_dialog_test(mail FIXTURES_REQUIRED dovecot)
target_compile_definitions(test_mail_dialog PRIVATE TAVRIN_MAIL_ADDRESS="${TAVRIN_MAIL_ADDRESS}"
                           TAVRIN_DOVECOT_DIR="${CMAKE_BINARY_DIR}/test-dovecot")
