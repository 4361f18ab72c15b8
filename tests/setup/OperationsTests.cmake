# The install, registration and uninstall steps against real files in a temporary prefix; included
# from tests/setup/CMakeLists.txt.
set(dir ${CMAKE_CURRENT_LIST_DIR})
zk_add_gtest(setup_ops_tests
  SOURCES ${dir}/PerUserInstallTest.cpp ${dir}/PerMachineInstallTest.cpp ${dir}/RealPayloadTest.cpp
          ${dir}/RecordingSetupContext.cpp ${dir}/SetupTestEnvironment.cpp ${dir}/TestPackage.cpp
          ${dir}/HostManifests.cpp
  LIBS zk::setup_core zk::test_support PkgConfig::JSONCPP)
target_compile_definitions(setup_ops_tests PRIVATE ZK_SETUP_PAYLOAD_FILES="${ZK_SETUP_PAYLOAD_FILES}"
                                                   ZK_BUILD_TREE="${CMAKE_BINARY_DIR}")
# The real payload's files must be built before the test packs them.
add_dependencies(setup_ops_tests zk_adapter zk_runtime zk_plxlog zk_buttoncontroller zk_vexacontroldrv zk_zkaaudiodev)
