# Catalogue, report codecs, report-descriptor reader.
target_sources(zk_vexa_hidraw PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ButtonEdges.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Catalogue.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FootControl.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Gamepad.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HandMicrophone.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Leds.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ReportDescriptor.cpp)
# Source words and groups of the catalogue come from the driver's shared device rules.
target_link_libraries(zk_vexa_hidraw PUBLIC zk::vexa_devices)
