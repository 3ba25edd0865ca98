# The masking kind's dialog.
tavrin_collector_tests_apart(test_data_mask_dialog.cpp)
tavrin_collector_tests_need(LINK PkgConfig::ARCHIVE)
tavrin_window_test(test_data_mask_dialog ${CMAKE_CURRENT_LIST_DIR}/test_data_mask_dialog.cpp)
gtest_discover_tests(test_data_mask_dialog DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES
                     PROPERTIES ENVIRONMENT QT_QPA_PLATFORM=offscreen)
