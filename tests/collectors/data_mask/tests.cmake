# The masking kind's dialog.
tavrin_collector_tests_apart(test_data_mask_dialog.cpp)
tavrin_collector_tests_need(LINK PkgConfig::ARCHIVE)
tavrin_dialog_test(data_mask)
