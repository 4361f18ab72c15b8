# What a Debian maintainer checks before a package goes out, beside the package tests and, like
# them, listed for ctest (label packages) only when ZK_PORTABILITY_SYSTEMS names the cached systems
# (`./run packages test`):
#   packages_lintian_<package>: lintian on this version's .deb, which fails on any error or warning
#     that the package's own overrides do not answer; informational tags are printed, not failed.
#   packages_piuparts_<suite>: tests/packages/run-piuparts on a scratch copy of the system: install,
#     upgrade from this version to the next from signed repositories on loopback, remove and purge.
set(packageChecksList ${CMAKE_CURRENT_BINARY_DIR}/package_checks.cmake)
set(packageChecksPiuparts ${CMAKE_CURRENT_SOURCE_DIR}/run-piuparts)
file(CONFIGURE OUTPUT ${packageChecksList} CONTENT [==[
if(NOT "$ENV{ZK_PORTABILITY_SYSTEMS}" STREQUAL "")
  foreach(deb IN ITEMS "@ZK_DEB_MAIN_PACKAGE@" "@ZK_DEB_POLICY_PACKAGE@")
    get_filename_component(file "${deb}" NAME)
    string(REGEX REPLACE "_.*" "" package "${file}")
    add_test("packages_lintian_${package}" lintian --display-info --fail-on error,warning --tag-display-limit 0 "${deb}")
    set_tests_properties("packages_lintian_${package}" PROPERTIES LABELS packages TIMEOUT 300)
  endforeach()
  string(REPLACE ":" ";" systems "$ENV{ZK_PORTABILITY_SYSTEMS}")
  foreach(system IN LISTS systems)
    get_filename_component(suite "${system}" NAME)
    add_test("packages_piuparts_${suite}" "@packageChecksPiuparts@" --system "${system}"
             --repository "@ZK_APT_REPOSITORY@" --keyring "@ZK_APT_KEYRING@" --gnupghome "@ZK_APT_KEY_HOME@"
             --tools "@ZK_DEBIAN_TOOLS@" "@ZK_DEB_UPDATE_MAIN_PACKAGE@" "@ZK_DEB_UPDATE_POLICY_PACKAGE@")
    set_tests_properties("packages_piuparts_${suite}" PROPERTIES LABELS packages TIMEOUT 600)
  endforeach()
endif()
]==] @ONLY)
set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${packageChecksList})
