# The hidraw backend through the real driver, against the byte-level device double on fake hidraw
# trees, and raw nodes the tests serve themselves.
zk_add_gtest(hidraw_backend_tests
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/HidrawBackendTest.cpp
  LIBS zk::vexacontroldrv zk::devicesim_hidraw zk::devicesim_test_support zk::test_support)
target_include_directories(hidraw_backend_tests PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)

# The driver as a user who may not open root's nodes: a program the test starts as that user.
add_executable(hidraw_unprivileged_driver ${CMAKE_CURRENT_LIST_DIR}/UnprivilegedDriver.cpp)
target_include_directories(hidraw_unprivileged_driver PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
target_link_libraries(hidraw_unprivileged_driver PRIVATE zk::vexacontroldrv zk::devicesim_test_support)
zk_warnings(hidraw_unprivileged_driver)
add_dependencies(hidraw_backend_tests hidraw_unprivileged_driver)
target_compile_definitions(hidraw_backend_tests
                           PRIVATE ZK_UNPRIVILEGED_DRIVER="$<TARGET_FILE:hidraw_unprivileged_driver>")
