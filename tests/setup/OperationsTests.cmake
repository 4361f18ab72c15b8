# The install, registration and uninstall steps against real files in a temporary prefix; included
# from tests/setup/CMakeLists.txt.
set(dir ${CMAKE_CURRENT_LIST_DIR})
zk_add_gtest(setup_ops_tests
  SOURCES ${dir}/PerUserInstallTest.cpp ${dir}/PerMachineInstallTest.cpp ${dir}/RealPayloadTest.cpp ${dir}/RealPackageTest.cpp
          ${dir}/AutoUpdateConfigTest.cpp ${dir}/DeviceAccessRuleTest.cpp
          ${dir}/SetupPackageTest.cpp ${dir}/PayloadList.cpp
          ${dir}/RecordingSetupContext.cpp ${dir}/SetupTestEnvironment.cpp ${dir}/TestPackage.cpp
          ${dir}/HostManifests.cpp ${dir}/ImmutableFile.cpp
  LIBS zk::setup_core zk::test_support PkgConfig::JSONCPP)
target_compile_definitions(setup_ops_tests PRIVATE ZK_SETUP_PAYLOAD_FILES="${ZK_SETUP_PAYLOAD_FILES}"
                                                   ZK_BUILD_TREE="${CMAKE_BINARY_DIR}"
                                                   ZK_SETUP_DIST_PACKAGE="${ZK_SETUP_DIST_PACKAGE}"
                                                   ZK_SETUP_MANIFEST="${ZK_SETUP_PAYLOAD_DIR}/manifest.json"
                                                   ZK_PROJECT_VERSION="${PROJECT_VERSION}"
                                                   ZK_EXTENSION_ID_PRODUCTION="${ZK_EXTENSION_ID_PRODUCTION}")
# The real payload's files must be built before the test packs them.
add_dependencies(setup_ops_tests zk_adapter zk_runtime zk_plxlog zk_buttoncontroller zk_vexacontroldrv zk_zkaaudiodev)
# The package the build makes, when it makes one (a signing key is at hand).
if(TARGET zk_setup_package)
  add_dependencies(setup_ops_tests zk_setup_package)
endif()
