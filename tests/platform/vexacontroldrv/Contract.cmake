# The behaviour every backend of the driver shares, run over each backend through the real
# simulator program (its socket, and its byte-level device on a fake hidraw tree).
zk_add_gtest(vexacontroldrv_contract_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/BackendContractTest.cpp
  LIBS zk::vexacontroldrv zk::devicesim_test_support zk::devicesim_client)
add_dependencies(vexacontroldrv_contract_tests zk_devicesim)
