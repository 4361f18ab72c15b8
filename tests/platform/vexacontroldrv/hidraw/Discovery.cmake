# Discovery, node opening and the folder watch on fake sysfs trees.
zk_add_gtest(hidraw_discovery_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/DiscoveryTest.cpp
  LIBS zk::vexa_hidraw zk::devicesim_client zk::test_support)
