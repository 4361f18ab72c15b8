# Discovery of hidraw nodes in sysfs, node opening and the device-folder watch.
target_sources(zk_vexa_hidraw PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/SysfsDiscovery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/NodeOpening.cpp
  ${CMAKE_CURRENT_LIST_DIR}/DeviceFolderWatch.cpp)
