# The hidraw backend itself: the reader thread, the writers, hot-plug and the cached device
# information. Part of the driver library (it needs the driver's shared pieces), on top of the
# codecs and discovery of zk_vexa_hidraw.
target_sources(zk_vexacontroldrv PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AccessHint.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CommandWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HidrawBackend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HidrawDevice.cpp
)
target_link_libraries(zk_vexacontroldrv PRIVATE zk::vexa_hidraw)
