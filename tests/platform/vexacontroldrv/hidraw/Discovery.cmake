# Discovery, node opening and the folder watch on fake sysfs trees, and the driver's device listing
# on them.
zk_add_gtest(hidraw_discovery_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DiscoveryTest.cpp ${CMAKE_CURRENT_LIST_DIR}/DeviceListingTest.cpp
  LIBS zk::vexa_hidraw zk::devicesim_client zk::devicesim_hidraw zk::vexacontroldrv zk::test_support)
