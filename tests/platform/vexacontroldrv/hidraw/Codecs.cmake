# Table tests of the catalogue, the report codecs and the report-descriptor reader.
zk_add_gtest(hidraw_codec_tests
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/ButtonsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/CatalogueTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/HandMicrophoneTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/LedsTest.cpp
    ${CMAKE_CURRENT_LIST_DIR}/ReportDescriptorTest.cpp
  LIBS zk::vexa_hidraw)
